// Events of the control in this process against the demo recorder, with a
// page whose functions may call back into the control: the event object's
// properties per kind, a page function that queries from inside its call,
// one that replaces the running query's queue mid-batch, a control opened
// again under its name never reaching the old page function, and the
// query tags a recorder should not send dropped with a WARN line.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "Dastrel/control/CTavrel.h"
#include "Dastrel/control/TavrelMediaReceiver.h"
#include "Dastrel/script/Dsl_Dispatch.h"
#include "platform/com/Bstr.h"
#include "platform/com/ClientSite.h"
#include "platform/text/Utf.h"
#include "rerevuver/tests/LiveViewTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

namespace ks {
namespace {

using namespace com;

using test::kWarn;

// One call of a page function: its name and the event object's "Dump".
struct PageCall {
  std::string function;
  std::string dump;
  bool has(const std::string& text) const { return dump.find(text) != std::string::npos; }
};

std::string dumpOf(DISPPARAMS* params) {
  if (!params || params->cArgs != 1 || params->rgvarg[0].vt != VT_DISPATCH || !params->rgvarg[0].pdispVal)
    return "(no object)";
  IDispatch* object = params->rgvarg[0].pdispVal;
  std::u16string name = u"Dump";
  LPOLESTR names[] = {name.data()};
  DISPID id = 0;
  if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return "(no Dump)";
  DISPPARAMS none{};
  Variant text;
  object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &text, nullptr, nullptr);
  return text.vt == VT_BSTR ? utf8FromBstr(text.bstrVal) : "(not a text)";
}

class ControlEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::useFastPins();
    ::setenv("ZUR_CONTROL_SNAPSHOT", temp_.path("control.png").c_str(), 1);
    CoInitialize(nullptr);
    control_ = makeObject<ITavrel, CTavrel>(module_);
    ComPtr<IOleObject> ole;
    ASSERT_EQ(control_->QueryInterface(IOleObject::kIid, ole.putVoid()), S_OK);
    auto script = newPageScript([this](const std::u16string& name, DISPPARAMS* params, VARIANT*) {
      calls_.push_back({win::utf16ToUtf8(name), dumpOf(params)});
      if (onCall_) onCall_(calls_.back());
      return pageAnswer_;
    });
    ole->SetClientSite(newPageSite(script).get());
  }
  void TearDown() override {
    onCall_ = nullptr;
    control_.reset();
    lvtest::pumpFor(50);
    EXPECT_EQ(module_.count(), 0);
    CoUninitialize();
    ::unsetenv("ZUR_CONTROL_SNAPSHOT");
  }

  HRESULT openControl(const std::string& name, const std::string& callback) {
    return control_->OpenControl(Bstr(win::utf8ToUtf16(name)).get(), Bstr(u"127.0.0.1").get(), recorder_.port(),
                                 Bstr(win::utf8ToUtf16(lvtest::kUser)).get(),
                                 Bstr(win::utf8ToUtf16(lvtest::kPassword)).get(), Bstr(u"").get(),
                                 Bstr(win::utf8ToUtf16(callback)).get(), Bstr(u":conn::auth::userlog:").get());
  }
  HRESULT openQueue(const std::string& query, const std::string& callback) {
    return control_->OpenQueryQueue(Bstr(u"C").get(), Bstr(win::utf8ToUtf16(query)).get(),
                                    Bstr(win::utf8ToUtf16(callback)).get(), Bstr(u"").get());
  }
  HRESULT queryEvents(const std::string& query, const std::string& cookie) {
    return control_->QueryEvent(Bstr(win::utf8ToUtf16(query)).get(), Bstr(win::utf8ToUtf16(cookie)).get(),
                                Bstr(u"").get(), 0, 0);
  }
  std::vector<PageCall> callsWith(const std::string& function, const std::string& text) const {
    std::vector<PageCall> out;
    for (const PageCall& c : calls_)
      if (c.function == function && c.has(text)) out.push_back(c);
    return out;
  }
  bool waitCall(const std::string& function, const std::string& text, int timeoutMs = 20000) {
    return lvtest::pumpUntil([&] { return !callsWith(function, text).empty(); }, timeoutMs);
  }

  test::TempDir temp_{"ks-control"};
  lvtest::TestApartment apartment_;
  // Events come quickly, so the history holds more than one batch soon.
  lvtest::RecorderUnderTest recorder_{{"--event-interval", "0.05"}};
  ModuleLock module_;
  ComPtr<ITavrel> control_;
  std::vector<PageCall> calls_;
  std::function<void(const PageCall&)> onCall_;
  HRESULT pageAnswer_ = S_OK;
};

// A page that knows none of the names it is asked for.
class EmptyPageScript final : public PlainDispatch {
 public:
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) override {
    for (UINT i = 0; ids && i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
};

TEST_F(ControlEvents, EventObjectsCarryThePropertiesOfTheirKindOnly) {
  ASSERT_GT(recorder_.port(), 0);
  ASSERT_EQ(openControl("C", "onEvent"), S_OK);
  ASSERT_TRUE(waitCall("onEvent", "UserlogType: Alarm")) << calls_.size();
  ASSERT_TRUE(lvtest::pumpUntil([&] {
    return !callsWith("onEvent", "Type: Event,").empty() && !callsWith("onEvent", "UserlogType: Access").empty() &&
           calls_.size() > 8;
  }));
  int alarms = 0, others = 0;
  for (const PageCall& c : calls_) {
    if (c.has("Type: Event,")) {
      EXPECT_FALSE(c.has("AlarmState") || c.has("UserlogType") || c.has("Time:")) << c.dump;
      EXPECT_TRUE(c.has("Tag1: ") && c.has("Tag3: ")) << c.dump;
    } else if (c.has("UserlogType: Alarm")) {
      EXPECT_TRUE(c.has("AlarmState: ") && c.has("AlarmTypes: ") && c.has("Time: ")) << c.dump;
      EXPECT_TRUE(c.has("EntryType: VN_Userlog")) << c.dump;
      ++alarms;
    } else if (c.has("Type: DataEntry")) {
      EXPECT_FALSE(c.has("AlarmState")) << c.dump;
      ++others;
    }
    // What the recorder's description of an entry adds: its message and
    // each replacement as "s_" + its name; the entry's key.
    if (c.has("Type: DataEntry")) {
      EXPECT_TRUE(std::regex_search(c.dump, std::regex("(^|, )Key: ev[0-9]+, "))) << c.dump;
      EXPECT_TRUE(std::regex_search(c.dump, std::regex("(^|, )s_channel: [0-9]+, "))) << c.dump;
      const char* rid = c.has("UserlogType: Alarm") ? "MessageRid: ul.alarm.motion, " : "MessageRid: ul.access.view, ";
      EXPECT_TRUE(c.has(rid)) << c.dump;
    }
  }
  EXPECT_GT(alarms, 0);
  EXPECT_GT(others, 0) << "no user-log entry of another kind";
}

TEST_F(ControlEvents, APageFunctionMayQueryFromInsideItsCall) {
  ASSERT_GT(recorder_.port(), 0);
  lvtest::pumpFor(600);  // a history of more than one batch
  bool asked = false;
  onCall_ = [&](const PageCall& c) {
    if (asked || !c.has("Event: UserAuthorized")) return;
    asked = true;
    Variant text;
    EXPECT_EQ(control_->FormatScalarTime(0, &text), S_OK);
    EXPECT_EQ(openQueue("Q", "onQuery"), S_OK);
    EXPECT_EQ(queryEvents("Q", "inside"), S_OK);
  };
  ASSERT_EQ(openControl("C", "onEvent"), S_OK);
  ASSERT_TRUE(waitCall("onQuery", "Event: EndQuery")) << calls_.size();
  EXPECT_EQ(callsWith("onQuery", "Event: BeginQuery").size(), 1u);
  const auto stored = callsWith("onQuery", "Event: Query.Event");
  EXPECT_GT(stored.size(), 8u) << "one batch only";
  for (const PageCall& c : stored) EXPECT_TRUE(c.has("Cookie: inside") && c.has("StartTime: ")) << c.dump;
}

TEST_F(ControlEvents, APageThatReplacesTheQueueMidBatchEndsTheOldQueriesEvents) {
  ASSERT_GT(recorder_.port(), 0);
  lvtest::pumpFor(600);
  ASSERT_EQ(openControl("C", "onEvent"), S_OK);
  ASSERT_TRUE(waitCall("onEvent", "Event: UserAuthorized"));
  int oldEvents = 0;
  onCall_ = [&](const PageCall& c) {
    if (c.function != "onOld" || !c.has("Event: Query.Event")) return;
    if (++oldEvents == 3) {
      // From inside the receiver's own handler: its queue goes.
      EXPECT_EQ(openQueue("Q", "onNew"), S_OK);
      EXPECT_EQ(queryEvents("Q", "second"), S_OK);
    }
  };
  ASSERT_EQ(openQueue("Q", "onOld"), S_OK);
  ASSERT_EQ(queryEvents("Q", "first"), S_OK);
  ASSERT_TRUE(waitCall("onNew", "Event: EndQuery")) << calls_.size();
  EXPECT_EQ(oldEvents, 3) << "the replaced receiver went on";
  EXPECT_TRUE(callsWith("onOld", "Event: EndQuery").empty());
  EXPECT_EQ(callsWith("onNew", "Cookie: first").size(), 0u);
  EXPECT_GT(callsWith("onNew", "Event: Query.Event").size(), 8u);
}

TEST_F(ControlEvents, AControlOpenedAgainUnderItsNameNeverCallsTheOldFunction) {
  ASSERT_GT(recorder_.port(), 0);
  ASSERT_EQ(openControl("C", "onFirst"), S_OK);
  ASSERT_TRUE(waitCall("onFirst", "Event: UserAuthorized"));
  // Managers are made and gone again, so the new one may well sit where
  // the old one was.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(openControl("C", ""), S_OK);
    lvtest::pumpFor(20);
  }
  const std::size_t before = callsWith("onFirst", "").size();
  ASSERT_EQ(openControl("D", "onSecond"), S_OK);
  ASSERT_TRUE(waitCall("onSecond", "Event: UserAuthorized"));
  lvtest::pumpFor(500);
  EXPECT_EQ(callsWith("onFirst", "").size(), before) << "an old page function was called";
}

TEST_F(ControlEvents, APageFunctionThatFailsOrIsMissingIsLogged) {
  ASSERT_GT(recorder_.port(), 0);
  test::LogCapture log;
  pageAnswer_ = hresult(0x80020009u);
  ASSERT_EQ(openControl("C", "onFails"), S_OK);
  ASSERT_TRUE(waitCall("onFails", "Event: UserAuthorized"));
  EXPECT_TRUE(log.contains(kWarn, "the page function onFails failed: DISP_E_EXCEPTION")) << log.events().size();

  ComPtr<IOleObject> ole;
  ASSERT_EQ(control_->QueryInterface(IOleObject::kIid, ole.putVoid()), S_OK);
  ole->SetClientSite(newPageSite(makeObject<IDispatch, EmptyPageScript>()).get());
  ASSERT_EQ(openControl("D", "onGone\n"), S_OK);
  EXPECT_TRUE(lvtest::pumpUntil([&] { return log.contains(kWarn, "the page has no function onGone\\n: DISP_E_UNKNOWNNAME"); }));
}

TEST_F(ControlEvents, QueryTagsLeftToForwardingAreDroppedWithAWarning) {
  test::LogCapture log;
  CTavrel* control = static_cast<CTavrel*>(control_.get());
  // The query's name is the page's: it reaches the log escaped.
  CTavrel::MediaReceiver receiver(*control, u"onQuery", "Q\n\x1b[2J");
  receiver.Fetch(newMQ_FetchRec());
  receiver.FetchAck(newMQ_FetchAckRec());
  receiver.MediaSegment(newMediaSegmentRec());
  receiver.MediaSample(newMediaSampleRec());
  receiver.ResetQuery(newMQ_ResetQueryRec());
  receiver.ClipIndex(newMQ_ClipIndexRec());
  receiver.StgMap(newMQ_StgMapRec());
  receiver.Entry(newMQ_EntryRec());
  for (const char* tag : {"Fetch", "FetchAck", "MediaSegment", "MS", "ResetQuery", "ClipIndex", "StgMap", "Entry"})
    EXPECT_EQ(log.count(kWarn, std::string("MR:Q\\n\\x1b[2J: dropping ") + tag + " from the recorder"), 1) << tag;
  for (const test::CapturedEvent& e : log.events())
    EXPECT_EQ(e.message.find_first_of("\n\x1b"), std::string::npos) << e.message;
  EXPECT_TRUE(calls_.empty());
}

}  // namespace
}  // namespace ks
