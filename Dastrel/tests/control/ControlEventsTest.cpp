// Events of the control in this process against the demo recorder, with a
// page whose functions may call back into the control: the event object's
// properties per kind, a page function that queries from inside its call,
// one that replaces the running query's queue mid-batch, a control opened
// again under its name never reaching the old page function, and the
// query tags a recorder should not send dropped with a WARN line. Then the
// order of delivery, with a page that answers when the test says (as one
// in another process does): one event at a time, each its own object, an
// event raised inside a page function delivered after it, a page that
// falls behind past the limit losing the oldest with one WARN, and a
// control advised as its own sink again and again.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "Dastrel/control/CTavrel.h"
#include "Dastrel/control/TavrelMediaReceiver.h"
#include "Dastrel/tests/control/HeldPage.h"
#include "Dastrel/tests/control/HeldResolver.h"
#include "Dastrel/script/Dsl_Dispatch.h"
#include "platform/com/Bstr.h"
#include "platform/com/CallingPeer.h"
#include "platform/com/ClientSite.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Costs.h"
#include "platform/com/DispatchLater.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Ledger.h"
#include "platform/net/Net.h"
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
  ComPtr<IDispatch> object;
  bool has(const std::string& text) const { return dump.find(text) != std::string::npos; }
};

IDispatch* objectOf(DISPPARAMS* params) {
  if (!params || params->cArgs != 1 || params->rgvarg[0].vt != VT_DISPATCH) return nullptr;
  return params->rgvarg[0].pdispVal;
}

std::string dumpOfObject(IDispatch* object) {
  if (!object) return "(no object)";
  std::u16string name = u"Dump";
  LPOLESTR names[] = {name.data()};
  DISPID id = 0;
  if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return "(no Dump)";
  DISPPARAMS none{};
  Variant text;
  object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &text, nullptr, nullptr);
  return text.vt == VT_BSTR ? utf8FromBstr(text.bstrVal) : "(not a text)";
}

std::string dumpOf(DISPPARAMS* params) { return dumpOfObject(objectOf(params)); }

class ControlEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::useFastPins();
    ::setenv("ZUR_CONTROL_SNAPSHOT", temp_.path("control.png").c_str(), 1);
    CoInitialize(nullptr);
    usePage(makeObject<ITavrel, CTavrel>(module_));
  }
  // `control` from now on, with the page that records its calls.
  void usePage(ComPtr<ITavrel> control) {
    control_ = std::move(control);
    ComPtr<IOleObject> ole;
    ASSERT_EQ(control_->QueryInterface(IOleObject::kIid, ole.putVoid()), S_OK);
    auto script = newPageScript([this](const std::u16string& name, DISPPARAMS* params, VARIANT*) {
      calls_.push_back({win::utf16ToUtf8(name), dumpOf(params), ComPtr<IDispatch>(objectOf(params))});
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

  // The control's methods as a page calls them, through its dispatch
  // boundary.
  template <auto M, typename... A>
  HRESULT invoke(A... args) {
    return kTavrelTable.call<M>(static_cast<IDispatch*>(control_.get()), args...);
  }
  HRESULT openControl(const std::string& name, const std::string& callback) {
    return invoke<&ITavrel::OpenControl>(Bstr(win::utf8ToUtf16(name)).get(), Bstr(u"127.0.0.1").get(),
                                         LONG{recorder_.port()}, Bstr(win::utf8ToUtf16(lvtest::kUser)).get(),
                                         Bstr(win::utf8ToUtf16(lvtest::kPassword)).get(), Bstr(u"").get(),
                                         Bstr(win::utf8ToUtf16(callback)).get(), Bstr(u":conn::auth::userlog:").get());
  }
  HRESULT openQueue(const std::string& query, const std::string& callback) {
    return invoke<&ITavrel::OpenQueryQueue>(Bstr(u"C").get(), Bstr(win::utf8ToUtf16(query)).get(),
                                            Bstr(win::utf8ToUtf16(callback)).get(), Bstr(u"").get());
  }
  // The history of the recorder up to when it was up: its stored events,
  // however late the query comes while it goes on pushing.
  HRESULT queryEvents(const std::string& query, const std::string& cookie) {
    return queryEvents(query, cookie, recorder_);
  }
  HRESULT queryEvents(const std::string& query, const std::string& cookie, const lvtest::RecorderUnderTest& of) {
    return invoke<&ITavrel::QueryEvent>(Bstr(win::utf8ToUtf16(query)).get(), Bstr(win::utf8ToUtf16(cookie)).get(),
                                        Bstr(u"").get(), 0.0, static_cast<double>(of.upAt()));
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
  // Events come quickly; the history holds more than one batch from the
  // start, however soon or late a query comes.
  lvtest::RecorderUnderTest recorder_{{"--event-interval", "0.05", "--stored-events", "12"}};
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

// A host name the control does not resolve fails every connect; the page
// hears why in ConnectFailed, in its own words, and how to have a name
// resolved; the log has the words escaped.
TEST_F(ControlEvents, ConnectFailedSaysWhyAHostNameIsNotReached) {
  const struct {
    const char16_t* host;
    const char16_t* options;
    const char* tag1;
    const char* warn;
  } cases[] = {
      {u"localhost", u"", "Tag1: RemoteHost localhost is not an IPv4 address and is not resolved without :resolve:,",
       "RemoteHost localhost is not an IPv4 address"},
      {u"two\nlines", u"", "Tag1: RemoteHost two\nlines is not an IPv4 address and is not resolved without :resolve:,",
       "OpenControl(): RemoteHost two\\nlines is not an IPv4 address"},
      {u"", u":resolve:", "Tag1: RemoteHost  could not be resolved: ", "gethostbyname(): failed"},
  };
  for (const auto& c : cases) {
    calls_.clear();
    test::LogCapture log;
    ASSERT_EQ(control_->OpenControl(Bstr(u"C").get(), Bstr(c.host).get(), 3557, Bstr(u"u").get(), Bstr(u"p").get(),
                                    Bstr(c.options).get(), Bstr(u"onEvent").get(), Bstr(u":conn:").get()),
              S_OK);
    ASSERT_TRUE(waitCall("onEvent", "Event: ConnectFailed")) << c.tag1;
    for (const PageCall& call : callsWith("onEvent", "Event: ConnectFailed"))
      EXPECT_TRUE(call.has(c.tag1)) << call.dump;
    EXPECT_TRUE(log.contains(kWarn, c.warn)) << c.warn;
    for (const test::CapturedEvent& e : log.events()) EXPECT_EQ(e.message.find('\n'), std::string::npos) << e.message;
  }
}

class ControlLookups : public ControlEvents {
 protected:
  void SetUp() override {
    ControlEvents::SetUp();
    usePage(makeObject<ITavrel, test::HeldResolverTavrel>(module_, resolver_));
  }
  HRESULT openResolving(const std::string& name, const std::string& host) {
    return invoke<&ITavrel::OpenControl>(Bstr(win::utf8ToUtf16(name)).get(), Bstr(win::utf8ToUtf16(host)).get(),
                                         LONG{recorder_.port()}, Bstr(win::utf8ToUtf16(lvtest::kUser)).get(),
                                         Bstr(win::utf8ToUtf16(lvtest::kPassword)).get(), Bstr(u":resolve:").get(),
                                         Bstr(u"onEvent").get(), Bstr(u":conn::auth:").get());
  }
  std::shared_ptr<test::HeldResolver> resolver_ = std::make_shared<test::HeldResolver>();
};

// While a name is looked up the call has been answered and the server's
// thread serves others; the control connects to what was found, and a
// name not found reaches the page as before, in ConnectFailed.
TEST_F(ControlLookups, AControlConnectsOnceItsHostIsFoundAndTheCallNeverWaitsForIt) {
  ASSERT_GT(recorder_.port(), 0);
  ASSERT_EQ(openResolving("C", "recorder.example"), S_OK);
  ASSERT_EQ(openResolving("D", "nowhere.example"), S_OK);
  ASSERT_TRUE(lvtest::pumpUntil([&] {
    return resolver_->wasAsked("recorder.example") && resolver_->wasAsked("nowhere.example");
  }));
  Variant text;
  EXPECT_EQ(control_->FormatScalarTime(0, &text), S_OK) << "a call while both lookups are held";
  EXPECT_TRUE(calls_.empty()) << calls_.front().dump;

  resolver_->answer("nowhere.example", false, "Name or service not known");
  ASSERT_TRUE(waitCall("onEvent", "Event: ConnectFailed"));
  for (const PageCall& call : callsWith("onEvent", "Event: ConnectFailed"))
    EXPECT_TRUE(call.has("Tag1: RemoteHost nowhere.example could not be resolved: Name or service not known"))
        << call.dump;
  resolver_->answer("recorder.example", true, "127.0.0.1");
  EXPECT_TRUE(waitCall("onEvent", "Event: UserAuthorized"));
}

// Lookups count while their threads run, per client and in all; past
// either bound OpenControl is refused with a sentence and nothing the page
// had open goes. A lookup whose control went or was opened again is
// dropped, and keeps neither the control nor the server.
TEST_F(ControlLookups, LookupsPastTheirBoundAreRefusedAndOneWhoseControlWentIsDropped) {
  const struct {
    const char* setting;
    const char* said;
  } bounds[] = {{"ZUR_HOST_LOOKUPS_PER_CLIENT", "for this page, the most there may be at once (HostLookupsPerClient)"},
                {"ZUR_HOST_LOOKUPS", "for the server's clients, the most there may be at once (HostLookups)"}};
  int round = 0;
  for (const auto& bound : bounds) {
    SCOPED_TRACE(bound.setting);
    ::setenv(bound.setting, "1", 1);
    const std::string held = "held" + std::to_string(++round) + ".example";
    // The round before answered its last lookup, which still counts until
    // its thread ends: a busy machine may not have run it yet.
    ASSERT_TRUE(lvtest::pumpUntil([&] { return openResolving("C", held) == S_OK; }));
    EXPECT_EQ(openResolving("D", "other.example"), E_OUTOFMEMORY);
    ErrorInfo info;
    GetErrorInfo(&info);
    EXPECT_NE(win::utf16ToUtf8(info.description).find(bound.said), std::string::npos)
        << win::utf16ToUtf8(info.description);
    EXPECT_EQ(openResolving("D", "127.0.0.1"), S_OK) << "an address needs no lookup";
    // C opened again on an address: its lookup is dropped, and still
    // counts until the resolver lets its thread go.
    ASSERT_EQ(openControl("C", ""), S_OK);
    EXPECT_EQ(openResolving("E", "other.example"), E_OUTOFMEMORY);
    resolver_->answer(held, true, "127.0.0.1");
    ASSERT_TRUE(lvtest::pumpUntil([&] { return openResolving("E", "late.example") == S_OK; }));
    ::unsetenv(bound.setting);
    control_.reset();
    resolver_->answer("late.example", true, "127.0.0.1");
    usePage(makeObject<ITavrel, test::HeldResolverTavrel>(module_, resolver_));
  }
  EXPECT_EQ(module_.count(), 1) << "only the control in use";
}

// A client's lookups are counted over every connection of its process: the
// same process connected again gets none past its bound, and another
// process has its own.
TEST_F(ControlLookups, AClientsLookupsAreCountedOverEveryConnectionOfItsProcess) {
  ::setenv("ZUR_HOST_LOOKUPS_PER_CLIENT", "1", 1);
  const std::shared_ptr<Account> connections[] = {Account::forClient("client 4242 (page)", 4242),
                                                  Account::forClient("client 4242 (page)", 4242),
                                                  Account::forClient("client 4343 (page)", 4343)};
  std::vector<ComPtr<ITavrel>> tavrels;
  const auto openOn = [&](const std::shared_ptr<Account>& connection, const std::string& host) {
    const ServingPeer serving(connection->client(), &connection);
    usePage(makeObject<ITavrel, test::HeldResolverTavrel>(module_, resolver_));
    tavrels.push_back(control_);
    return openResolving("C", host);
  };
  EXPECT_EQ(openOn(connections[0], "first.example"), S_OK);
  EXPECT_EQ(openOn(connections[1], "second.example"), E_OUTOFMEMORY) << "the same process connected again";
  ErrorInfo info;
  GetErrorInfo(&info);
  EXPECT_NE(win::utf16ToUtf8(info.description).find("(HostLookupsPerClient)"), std::string::npos)
      << win::utf16ToUtf8(info.description);
  EXPECT_EQ(openOn(connections[2], "third.example"), S_OK) << "another process";
  ::unsetenv("ZUR_HOST_LOOKUPS_PER_CLIENT");
  for (const char* host : {"first.example", "third.example"}) resolver_->answer(host, true, "127.0.0.1");
  tavrels.clear();
  usePage(makeObject<ITavrel, test::HeldResolverTavrel>(module_, resolver_));
}

// A lookup is charged to its client from the call that asks for it until
// its thread ends, whether or not its control is still open; a client whose
// account has no room for one is refused with a sentence.
TEST_F(ControlLookups, ALookupIsChargedToItsClientUntilItsThreadEnds) {
  const std::shared_ptr<Account> connection = Account::forClient("client 4545 (page)", 4545);
  {
    const ServingPeer serving(connection->client(), &connection);
    usePage(makeObject<ITavrel, test::HeldResolverTavrel>(module_, resolver_));
    ASSERT_EQ(openResolving("C", "slow.example"), S_OK);
  }
  ASSERT_TRUE(lvtest::pumpUntil([&] { return resolver_->wasAsked("slow.example"); }));
  control_.reset();
  ASSERT_TRUE(lvtest::pumpUntil([&] { return connection->held().bytes <= cost::kHostLookup.bytes; }));
  EXPECT_EQ(connection->held().bytes, cost::kHostLookup.bytes) << "the lookup's thread still runs";
  EXPECT_EQ(connection->held().descriptors, cost::kHostLookup.descriptors);
  resolver_->answer("slow.example", true, "127.0.0.1");
  EXPECT_TRUE(lvtest::pumpUntil([&] { return connection->held().bytes == 0; }));

  // Room for the control's socket, none for the lookup.
  ::setenv("ZUR_COM_ACCOUNT_DESCRIPTORS", "2", 1);
  const std::shared_ptr<Account> poor = Account::forClient("client 4646 (page)", 4646);
  ::unsetenv("ZUR_COM_ACCOUNT_DESCRIPTORS");
  const ServingPeer serving(poor->client(), &poor);
  usePage(makeObject<ITavrel, test::HeldResolverTavrel>(module_, resolver_));
  EXPECT_EQ(openResolving("C", "unasked.example"), E_OUTOFMEMORY);
  ErrorInfo info;
  GetErrorInfo(&info);
  const std::string said = win::utf16ToUtf8(info.description);
  EXPECT_NE(said.find("A host lookup would take"), std::string::npos) << said;
  EXPECT_NE(said.find("(ComAccountDescriptors)"), std::string::npos) << said;
  EXPECT_FALSE(resolver_->wasAsked("unasked.example"));
  control_.reset();
  usePage(makeObject<ITavrel, test::HeldResolverTavrel>(module_, resolver_));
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

// A control that tells which event manager raised its last event.
class SourceTellingTavrel final : public CTavrel {
 public:
  using CTavrel::CTavrel;
  void onEvent(std::unique_ptr<Nm_Event> event) override {
    source = event->source;
    CTavrel::onEvent(std::move(event));
  }
  Nm_EventProcessor* source = nullptr;
};

TEST_F(ControlEvents, EventsOfAControlItsPageReopensInsideItsFunctionAreDropped) {
  ASSERT_GT(recorder_.port(), 0);
  usePage(makeObject<ITavrel, SourceTellingTavrel>(module_));
  auto& control = *static_cast<SourceTellingTavrel*>(control_.get());
  bool reopened = false;
  onCall_ = [&](const PageCall& c) {
    if (reopened || !c.has("Event: UserAuthorized")) return;
    reopened = true;
    // Raised by the control while its page reads an earlier event: they
    // wait for the page function to return.
    for (const char* name : {"Late1", "Late2"}) {
      auto event = std::make_unique<Nm_Event>();
      event->source = control.source;
      event->eventName = name;
      control.onEvent(std::move(event));
    }
    EXPECT_EQ(openControl("C", ""), S_OK);
  };
  ASSERT_EQ(openControl("C", "onEvent"), S_OK);
  ASSERT_TRUE(lvtest::pumpUntil([&] { return reopened; }));
  lvtest::pumpFor(200);
  EXPECT_TRUE(callsWith("onEvent", "Event: Late").empty()) << "an event of the closed control reached its page";
}

// The control keeps what a page names while it is open: a name past the
// setting is refused before anything is made or let go, as is a query or a
// player named as its own control, and a name that is not open is said.
TEST_F(ControlEvents, NamesAreCheckedBeforeAnythingIsKeptOrLetGoAndTheRefusalSaysWhich) {
  ASSERT_GT(recorder_.port(), 0);
  ASSERT_EQ(openControl("C", "onEvent"), S_OK);
  ASSERT_TRUE(waitCall("onEvent", "Event: UserAuthorized"));
  const auto player = [&](const char16_t* control, const char16_t* name) {
    return invoke<&ITavrel::OpenLivePlayer>(Bstr(control).get(), Bstr(name).get(), Bstr(u"1").get(), LONG{0},
                                            LONG{0}, LONG{64}, LONG{48}, Bstr(u"").get());
  };
  const auto ptz = [&](const char16_t* control) {
    return invoke<&ITavrel::PtzControl>(Bstr(control).get(), Bstr(u"1").get(), Bstr(u"left").get(), LONG{1}, LONG{0},
                                        LONG{0});
  };
  const auto queueOn = [&](const char16_t* control, const char16_t* query) {
    return invoke<&ITavrel::OpenQueryQueue>(Bstr(control).get(), Bstr(query).get(), Bstr(u"onQuery").get(),
                                            Bstr(u"").get());
  };
  const struct {
    const char* what;
    std::function<HRESULT()> call;
    const char* description;
  } cases[] = {
      {"a page function past the limit", [&] { return openControl("D", "onEvent12"); },
       "CallbackFunc is 9 characters long; a name a page gives may have at most 8 (PageNameChars)."},
      {"a control past the limit", [&] { return openControl("Controls9", "onEvent"); },
       "Control is 9 characters long; a name a page gives may have at most 8 (PageNameChars)."},
      {"a query queue past the limit", [&] { return queueOn(u"C", u"QueueName"); },
       "Query is 9 characters long; a name a page gives may have at most 8 (PageNameChars)."},
      {"a player past the limit", [&] { return player(u"C", u"PlayerOne"); },
       "Player is 9 characters long; a name a page gives may have at most 8 (PageNameChars)."},
      {"a query queue named as its control", [&] { return queueOn(u"C", u"C"); },
       "Query \"C\" is the name of the control it is opened on; it needs a name of its own."},
      {"a player named as its control", [&] { return player(u"C", u"C"); },
       "Player \"C\" is the name of the control it is opened on; it needs a name of its own."},
      {"the refused control was not made", [&] { return ptz(u"D"); }, "\"D\" is not a control open on this Tavrel."},
      {"a device command", [&] { return ptz(u"no\nne"); }, "\"no\nne\" is not a control open on this Tavrel."},
      {"a player", [&] { return player(u"none", u"P"); }, "\"none\" is not a control open on this Tavrel."},
      {"a query queue", [&] { return queueOn(u"none", u"Q"); }, "\"none\" is not a control open on this Tavrel."},
      {"a query", [&] { return queryEvents("none", "x"); }, "\"none\" is not a query queue open on this Tavrel."},
  };
  ::setenv("ZUR_PAGE_NAME_CHARS", "8", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clearErrorInfo();
    EXPECT_EQ(c.call(), E_INVALIDARG);
    ErrorInfo why;
    ASSERT_EQ(GetErrorInfo(&why), S_OK);
    EXPECT_EQ(win::utf16ToUtf8(why.description), c.description);
  }
  ::unsetenv("ZUR_PAGE_NAME_CHARS");
  // Control C was let go by none of them: its queries run.
  ASSERT_EQ(openQueue("Q", "onQuery"), S_OK);
  ASSERT_EQ(queryEvents("Q", "after"), S_OK);
  EXPECT_TRUE(waitCall("onQuery", "Event: EndQuery"));
}

// A page queries as it loads, before its control's login: the query waits
// for the user to be let in and runs then. After a refused login it waits
// on, and sends nothing; the page has heard AccessDenied.
TEST_F(ControlEvents, AQueryGivenBeforeTheLoginWaitsForItAndRunsOnceTheUserIsLetIn) {
  ASSERT_GT(recorder_.port(), 0);
  ASSERT_EQ(control_->OpenControl(Bstr(u"C").get(), Bstr(u"127.0.0.1").get(), recorder_.port(),
                                  Bstr(win::utf8ToUtf16(lvtest::kUser)).get(), Bstr(u"wrong").get(), Bstr(u"").get(),
                                  Bstr(u"onEvent").get(), Bstr(u":auth:").get()),
            S_OK);
  ASSERT_EQ(openQueue("Q", "onQuery"), S_OK);
  EXPECT_EQ(queryEvents("Q", "refused"), S_OK);
  ASSERT_TRUE(waitCall("onEvent", "Event: AccessDenied"));
  lvtest::pumpFor(300);
  EXPECT_TRUE(callsWith("onQuery", "").empty()) << calls_.front().dump;
  EXPECT_TRUE(recorder_.lines("MediaQuery").empty()) << recorder_.transcript();

  // On load, all at once.
  ASSERT_EQ(openControl("C", "onEvent"), S_OK);
  ASSERT_EQ(openQueue("Q", "onQuery"), S_OK);
  EXPECT_EQ(queryEvents("Q", "at-once"), S_OK);
  ASSERT_TRUE(waitCall("onQuery", "Event: EndQuery")) << calls_.size();
  EXPECT_EQ(callsWith("onQuery", "Event: BeginQuery").size(), 1u);
  EXPECT_EQ(callsWith("onQuery", "Cookie: at-once").size(), callsWith("onQuery", "").size());
}

// A query queue or a player whose recorder connection the system refuses
// a socket (as at the descriptor limit) is not opened: the page hears why
// in the system's words, and nothing stays under its name to hold a place
// among what the Tavrel may open.
TEST_F(ControlEvents, AQueueOrPlayerRefusedASocketIsNotOpenedAndThePageHearsWhy) {
  ::setenv("ZUR_CONTROL_NAMES_OPEN", "2", 1);
  ASSERT_EQ(openControl("C", "onEvent"), S_OK);
  ASSERT_TRUE(waitCall("onEvent", "Event: UserAuthorized"));
  const std::string why = " was not opened: its connection to the recorder could not be made (Too many open files): "
                          "the server holds as many sockets and files as the system lets it; close a control or "
                          "player that this page or another no longer needs, or try again later.";
  const auto refusal = [] {
    ErrorInfo why;
    return GetErrorInfo(&why) == S_OK ? win::utf16ToUtf8(why.description) : std::string("(none)");
  };

  win::FailSocketsForTests(1, win::WSAEMFILE);
  EXPECT_EQ(openQueue("Q", "onQuery"), E_FAIL);
  EXPECT_EQ(refusal(), "Query queue \"Q\"" + why);
  EXPECT_EQ(queryEvents("Q", "none"), E_INVALIDARG) << "the queue stayed";

  win::FailSocketsForTests(1, win::WSAEMFILE);
  EXPECT_EQ(invoke<&ITavrel::OpenLivePlayer>(Bstr(u"C").get(), Bstr(u"P").get(), Bstr(u"1").get(), LONG{0}, LONG{0},
                                             LONG{64}, LONG{48}, Bstr(u"").get()),
            E_FAIL);
  EXPECT_EQ(refusal(), "Player \"P\"" + why);

  ASSERT_EQ(openQueue("Q", "onQuery"), S_OK) << "the player stayed in the place of the queue";
  ASSERT_EQ(queryEvents("Q", "after"), S_OK);
  EXPECT_TRUE(waitCall("onQuery", "Event: EndQuery"));
  ::unsetenv("ZUR_CONTROL_NAMES_OPEN");
}

// The control's EventCallback sink, in this process.
class CountingSink final : public PlainDispatch {
 public:
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    const VARIANT& arg = params->rgvarg[0];
    objects.push_back(arg.vt == (VT_BYREF | VT_VARIANT) && arg.pvarVal->vt == VT_DISPATCH ? arg.pvarVal->pdispVal
                                                                                          : nullptr);
    return S_OK;
  }
  std::vector<IDispatch*> objects;
};

class ControlEventOrder : public ControlEvents {
 protected:
  void useHeldPage() {
    page_ = makeObject<IDispatch, test::HeldPage>(dumpOfObject);
    held_ = static_cast<test::HeldPage*>(page_.get());
    ComPtr<IOleObject> ole;
    ASSERT_EQ(control_->QueryInterface(IOleObject::kIid, ole.putVoid()), S_OK);
    ole->SetClientSite(newPageSite(page_).get());
    ComPtr<IConnectionPointContainer> points;
    ASSERT_EQ(control_->QueryInterface(IConnectionPointContainer::kIid, points.putVoid()), S_OK);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(points->FindConnectionPoint(kTavrelEventsIid, point.put()), S_OK);
    sinkObject_ = makeObject<IDispatch, CountingSink>();
    sink_ = static_cast<CountingSink*>(sinkObject_.get());
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(sinkObject_.get(), &cookie), S_OK);
  }
  CTavrel& control() { return *static_cast<CTavrel*>(control_.get()); }
  // One stored event of query "Q" for the page function onQuery.
  static void raise(CTavrel::MediaReceiver& receiver, const std::string& id) {
    auto rec = newMQ_EventRec();
    rec->Id = id;
    receiver.Event(std::move(rec));
  }

  ComPtr<IDispatch> page_, sinkObject_;
  test::HeldPage* held_ = nullptr;
  CountingSink* sink_ = nullptr;
};

TEST_F(ControlEventOrder, APageGetsOneEventAtATimeEachWithItsOwnObjectAndTheSinksAfterIt) {
  useHeldPage();
  CTavrel::MediaReceiver receiver(control(), u"onQuery", "Q");
  for (const char* id : {"e1", "e2", "e3"}) raise(receiver, id);
  // The first is with the page; the others wait for its answer.
  ASSERT_EQ(held_->calls.size(), 1u);
  EXPECT_EQ(control().eventsWaiting(), 2u);
  EXPECT_TRUE(sink_->objects.empty()) << "the sinks before the page's answer";
  const std::string first = held_->calls[0].text;
  EXPECT_NE(first.find("Id: e1, "), std::string::npos) << first;
  held_->answerNext();
  ASSERT_EQ(held_->calls.size(), 2u);
  ASSERT_EQ(sink_->objects.size(), 1u);
  EXPECT_EQ(sink_->objects[0], held_->calls[0].object.get()) << "the sinks get the page's object";
  EXPECT_NE(held_->calls[1].object.get(), held_->calls[0].object.get()) << "one object for two events";
  // The first object still says what it said.
  EXPECT_EQ(dumpOfObject(held_->calls[0].object.get()), first);
  held_->answerNext();
  held_->answerNext();
  EXPECT_EQ(held_->calls.size(), 3u);
  EXPECT_EQ(sink_->objects.size(), 3u);
  EXPECT_NE(held_->calls[2].text.find("Id: e3, "), std::string::npos) << held_->calls[2].text;
  EXPECT_EQ(control().eventsWaiting(), 0u);
}

TEST_F(ControlEventOrder, AnEventRaisedInsideAPageFunctionIsDeliveredAfterIt) {
  CTavrel::MediaReceiver receiver(control(), u"onQuery", "Q");
  int depth = 0, deepest = 0;
  std::string outerAfter;
  onCall_ = [&](const PageCall& call) {
    // A nested call would add to the calls under this reference.
    const PageCall c = call;
    deepest = std::max(deepest, ++depth);
    if (c.has("Id: outer, ")) {
      raise(receiver, "inner");
      // What the page still reads of its event is its own.
      outerAfter = dumpOfObject(c.object.get());
    }
    --depth;
  };
  raise(receiver, "outer");
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(deepest, 1) << "a page function was called inside another";
  EXPECT_TRUE(calls_[0].has("Id: outer, ")) << calls_[0].dump;
  EXPECT_TRUE(calls_[1].has("Id: inner, ")) << calls_[1].dump;
  EXPECT_EQ(outerAfter, calls_[0].dump) << "the outer event's object changed under its page function";
}

TEST_F(ControlEventOrder, APageThatFallsBehindPastTheLimitLosesTheOldestWithOneWarn) {
  ::setenv("ZUR_CONTROL_EVENTS_WAITING", "3", 1);
  control_ = makeObject<ITavrel, CTavrel>(module_);
  ::unsetenv("ZUR_CONTROL_EVENTS_WAITING");
  useHeldPage();
  test::LogCapture log;
  {
    CTavrel::MediaReceiver receiver(control(), u"onQuery", "Q");
    for (int i = 1; i <= 9; ++i) raise(receiver, "e" + std::to_string(i));
    EXPECT_EQ(control().eventsWaiting(), 3u);
    EXPECT_EQ(log.count(kWarn, "events were dropped"), 0) << "said before it was over";
    while (held_->answered < held_->calls.size()) held_->answerNext();
  }
  ASSERT_EQ(held_->calls.size(), 4u);
  EXPECT_NE(held_->calls[0].text.find("Id: e1, "), std::string::npos);
  for (std::size_t i = 1; i < 4; ++i)
    EXPECT_NE(held_->calls[i].text.find("Id: e" + std::to_string(i + 6) + ", "), std::string::npos)
        << held_->calls[i].text;
  EXPECT_EQ(log.count(kWarn, "Tavrel of a client in this process events: the page or its sinks fell behind; 5 events "
                             "were dropped, the oldest first (ControlEventsWaiting 3): query queue Q 5"),
            1);
}

// A page slower than the recorder paces its query: the next batch is
// fetched once the page has the last one, so none is lost to the limit.
TEST_F(ControlEventOrder, AQueryFetchesItsNextBatchOnceThePageHasTheLast) {
  ASSERT_GT(recorder_.port(), 0);
  useHeldPage();
  ASSERT_EQ(openControl("C", ""), S_OK);
  ASSERT_EQ(openQueue("Q", "onQuery"), S_OK);
  ASSERT_EQ(queryEvents("Q", "paced"), S_OK);
  // BeginQuery is with the page and the first batch waits behind it, after
  // the login and the query's own connection: a loaded machine takes its time.
  ASSERT_TRUE(lvtest::pumpUntil([&] { return control().eventsWaiting() >= 8; }, 30000))
      << control().eventsWaiting();
  lvtest::pumpFor(300);
  EXPECT_EQ(recorder_.lines("<Fetch Id='QR'").size(), 1u) << "a batch fetched before the page had the last";
  test::LogCapture log;
  const auto ended = [&] {
    for (std::size_t i = 0; i < held_->calls.size(); ++i)
      if (held_->calls[i].text.find("Event: EndQuery") != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(lvtest::pumpUntil([&] {
    while (held_->answered < held_->calls.size()) held_->answerNext();
    return ended();
  })) << held_->calls.size();
  EXPECT_GE(recorder_.lines("<Fetch Id='QR'").size(), 2u);
  std::size_t stored = 0;
  for (const auto& c : held_->calls) stored += c.text.find("Event: Query.Event") != std::string::npos;
  EXPECT_GT(stored, 8u) << "one batch only";
  EXPECT_EQ(log.count(kWarn, "events were dropped"), 0);
}

TEST_F(ControlEventOrder, EventsOfAQueueThePageReplacedAreDroppedUnseen) {
  useHeldPage();
  {
    CTavrel::MediaReceiver receiver(control(), u"onQuery", "Q");
    for (const char* id : {"e1", "e2", "e3"}) raise(receiver, id);
    receiver.retire();
  }
  held_->answerNext();
  EXPECT_EQ(held_->calls.size(), 1u) << "a replaced queue's event reached the page";
  EXPECT_EQ(control().eventsWaiting(), 0u);
}

// The page answers a query's batch after it gave the query's name to a
// control or a player: the query went, its receiver with it, and the late
// answers reach neither.
TEST_F(ControlEventOrder, AQueryWhoseNameThePageGivesAwayLetsItsLateAnswersGo) {
  ASSERT_GT(recorder_.port(), 0);
  useHeldPage();
  ASSERT_EQ(openControl("C", ""), S_OK);
  const struct {
    const char* to;
    std::function<HRESULT()> reuse;
  } cases[] = {
      {"a control", [&] { return openControl("Q", ""); }},
      {"a live player",
       [&] {
         return control_->OpenLivePlayer(Bstr(u"C").get(), Bstr(u"Q").get(), Bstr(u"1").get(), 0, 0, 64, 48,
                                         Bstr(u"").get());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    ASSERT_EQ(openQueue("Q", "onQuery"), S_OK);
    ASSERT_EQ(queryEvents("Q", "given-away"), S_OK);
    // BeginQuery is with the page and a batch waits behind it.
    ASSERT_TRUE(lvtest::pumpUntil([&] { return control().eventsWaiting() >= 8; }, 30000))
        << control().eventsWaiting();
    const std::size_t fetched = recorder_.lines("<Fetch Id='QR'").size();
    ASSERT_EQ(c.reuse(), S_OK);
    lvtest::pumpFor(100);  // what the name held is gone by now
    const std::size_t asked = held_->calls.size();
    while (held_->answered < held_->calls.size()) held_->answerNext();
    lvtest::pumpFor(300);
    EXPECT_EQ(held_->calls.size(), asked) << "the events of a query that went reached the page";
    EXPECT_EQ(control().eventsWaiting(), 0u);
    EXPECT_EQ(recorder_.lines("<Fetch Id='QR'").size(), fetched) << "a query that went fetched its next batch";
  }
}

// The recorder drops every connection a while after its login, the query's
// among them, while the page still holds the query's first events: the cut
// query ends for the page after them, and the next query runs on the
// connection that follows.
TEST_F(ControlEventOrder, AQueryCutByTheLossOfItsConnectionEndsAndTheNextRunsOnTheNewOne) {
  lvtest::RecorderUnderTest dropping{{"--event-interval", "0.05", "--stored-events", "12", "--drop-after", "2.5"}};
  ASSERT_GT(dropping.port(), 0);
  useHeldPage();
  test::LogCapture log;
  ASSERT_EQ(control_->OpenControl(Bstr(u"C").get(), Bstr(u"127.0.0.1").get(), dropping.port(),
                                  Bstr(win::utf8ToUtf16(lvtest::kUser)).get(),
                                  Bstr(win::utf8ToUtf16(lvtest::kPassword)).get(), Bstr(u"").get(), Bstr(u"").get(),
                                  Bstr(u"").get()),
            S_OK);
  ASSERT_EQ(openQueue("Q", "onQuery"), S_OK);
  ASSERT_EQ(queryEvents("Q", "first", dropping), S_OK);
  const auto called = [&](const std::string& text) {
    std::size_t n = 0;
    for (const auto& c : held_->calls) n += c.text.find(text) != std::string::npos;
    return n;
  };
  // The page holds BeginQuery, so the query waits in flight for its next
  // batch until its connection goes.
  ASSERT_TRUE(lvtest::pumpUntil([&] { return called("Cookie: first, Event: BeginQuery") == 1; }, 30000))
      << dropping.log();
  ASSERT_TRUE(lvtest::pumpUntil([&] { return log.contains(kWarn, "was cut by the loss of its connection"); }, 30000))
      << dropping.log();
  EXPECT_EQ(log.count(kWarn, "Q: the query with cookie first was cut by the loss of its connection; it ends for its "
                             "page, and the next query runs once the connection is back"),
            1);
  const auto answerUntil = [&](const std::string& text) {
    return lvtest::pumpUntil([&] {
      while (held_->answered < held_->calls.size()) held_->answerNext();
      return called(text) > 0;
    });
  };
  ASSERT_TRUE(answerUntil("Cookie: first, Event: EndQuery")) << held_->calls.size();
  EXPECT_TRUE(held_->calls.back().text.find("Cookie: first, Event: EndQuery") != std::string::npos)
      << "events of the cut query came after its end: " << held_->calls.back().text;
  // A query given now runs once the connection is back: it begins, and
  // ends whole or cut in its turn. A busy machine may take longer to log in
  // again and ask than the recorder keeps a connection: such a query is cut
  // before it began, and the next one given runs on the connection after.
  bool began = false;
  for (int attempt = 0; attempt < 5 && !began; ++attempt) {
    const std::string cookie = "second" + std::to_string(attempt);
    ASSERT_EQ(queryEvents("Q", cookie, dropping), S_OK);
    ASSERT_TRUE(answerUntil("Cookie: " + cookie + ", Event: EndQuery")) << dropping.log();
    began = called("Cookie: " + cookie + ", Event: BeginQuery") == 1;
    if (!began)
      EXPECT_TRUE(log.contains(kWarn, "the query with cookie " + cookie + " was cut by the loss of its connection"))
          << "query " << cookie << " ended without beginning, and was not cut";
  }
  EXPECT_TRUE(began) << "no query ran on the connections that followed the cut";
  EXPECT_EQ(called("Cookie: first, Event: EndQuery"), 1u);
}

// What goes with the control is counted in one WARN: the events waiting,
// and those dropped at the limit before, of each control and queue as the
// page named it.
TEST_F(ControlEventOrder, AControlThatGoesCountsTheEventsThatGoWithItInOneWarn) {
  const struct {
    const char* limit;
    int raised;
    const char* warn;
  } cases[] = {
      {"3", 9,
       "Tavrel of a client in this process events: the control went before its page or its sinks had them; 8 events "
       "were not delivered (3 waiting, 5 dropped before, the oldest first; ControlEventsWaiting 3): query queue Q 8"},
      {"1000", 4,
       "Tavrel of a client in this process events: the control went before its page or its sinks had them; 3 events "
       "were not delivered (3 waiting): query queue Q 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    ::setenv("ZUR_CONTROL_EVENTS_WAITING", c.limit, 1);
    control_ = makeObject<ITavrel, CTavrel>(module_);
    ::unsetenv("ZUR_CONTROL_EVENTS_WAITING");
    useHeldPage();
    test::LogCapture log;
    CTavrel::MediaReceiver receiver(control(), u"onQuery", "Q");
    for (int i = 1; i <= c.raised; ++i) raise(receiver, "e" + std::to_string(i));
    ASSERT_EQ(held_->calls.size(), 1u);
    control_.reset();
    EXPECT_EQ(log.count(kWarn, c.warn), 1) << (log.events().empty() ? "" : log.events().back().message);
    EXPECT_EQ(log.count(kWarn, "fell behind"), 0);
  }
}

// A query's cookie is kept once for the query: every event object of it
// refers to the one value, until a page puts a value of its own into one
// object, which changes no other.
// A page may advise the control as its own sink, and do it again and again:
// each such sink fails at once (the control has no EventCallback), and its
// events still reach the page and every sink, the stack no deeper for their
// count. Past the bound on sinks Advise is refused.
TEST_F(ControlEventOrder, AControlAdvisedAsItsOwnSinkAgainAndAgainDeliversItsEventsAndIsRefusedPastTheBound) {
  constexpr std::size_t kTimes = 20000;
  ComPtr<IConnectionPointContainer> points;
  ASSERT_EQ(control_->QueryInterface(IConnectionPointContainer::kIid, points.putVoid()), S_OK);
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(points->FindConnectionPoint(kTavrelEventsIid, point.put()), S_OK);
  ::setenv("ZUR_COM_SINKS", std::to_string(kTimes).c_str(), 1);
  std::vector<DWORD> cookies(kTimes);
  for (DWORD& cookie : cookies) EXPECT_EQ(point->Advise(control_.get(), &cookie), S_OK);
  DWORD refused = 0;
  EXPECT_EQ(hresultName(point->Advise(control_.get(), &refused)), "CONNECT_E_ADVISELIMIT");
  ::unsetenv("ZUR_COM_SINKS");

  test::LogCapture log;
  {
    CTavrel::MediaReceiver receiver(control(), u"onQuery", "Q");
    raise(receiver, "e1");
  }
  EXPECT_EQ(callsWith("onQuery", "Id: e1, ").size(), 1u);
  EXPECT_EQ(log.count(test::kInfo, "invokeCallback: DISP_E_MEMBERNOTFOUND"), 1);
  for (DWORD cookie : cookies) point->Unadvise(cookie);
}

TEST_F(ControlEventOrder, TheEventObjectsOfAQueryShareItsCookie) {
  useHeldPage();
  CTavrel::MediaReceiver receiver(control(), u"onQuery", "Q");
  auto result = newMQ_QueryResultRec();
  result->Valid = true;
  result->Cookie = std::string(4096, 'c');
  receiver.QueryResult(std::move(result));
  for (const char* id : {"e1", "e2"}) raise(receiver, id);
  while (held_->answered < held_->calls.size()) held_->answerNext();
  ASSERT_EQ(held_->calls.size(), 3u);
  const auto cookieOf = [&](std::size_t call) -> const VARIANT* {
    for (const auto& [name, value] : static_cast<Dsl_DispatchImpl*>(held_->calls[call].object.get())->properties())
      if (name == "Cookie") return value;
    return nullptr;
  };
  ASSERT_NE(cookieOf(0), nullptr);
  EXPECT_EQ(utf8FromBstr(cookieOf(0)->bstrVal), std::string(4096, 'c'));
  for (std::size_t i = 1; i < 3; ++i) EXPECT_EQ(cookieOf(i), cookieOf(0)) << "event " << i << " holds a copy";

  IDispatch* first = held_->calls[0].object.get();
  std::u16string name = u"Cookie";
  LPOLESTR names[] = {name.data()};
  DISPID id = 0;
  ASSERT_EQ(first->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  Variant mine = Variant::fromUtf8("the page's own");
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{&mine, &put, 1, 1};
  ASSERT_EQ(first->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(utf8FromBstr(cookieOf(0)->bstrVal), "the page's own");
  EXPECT_EQ(utf8FromBstr(cookieOf(1)->bstrVal), std::string(4096, 'c'));
}

}  // namespace
}  // namespace ks
