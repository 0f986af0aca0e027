// A control's event queue on its own, with a page and a sink in this
// process: a step of a delivery that throws is said at WARN with the
// control and the step, and the queue goes on to the next event; an answer
// that comes twice, or after its step was given up, moves nothing. Events
// waiting are charged to the control's client: past its account the oldest
// waiting go, and what they held is given back.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Dastrel/control/ControlEventQueue.h"
#include "Dastrel/script/Dsl_Dispatch.h"
#include "Dastrel/tests/control/HeldPage.h"
#include "platform/com/ClientSite.h"
#include "platform/com/Ledger.h"
#include "platform/text/Utf.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

using namespace com;

using test::kWarn;

// The "Id" of the event object a page function or a sink was called with.
std::string idOf(const VARIANT& arg) {
  const VARIANT& v = arg.vt == (VT_BYREF | VT_VARIANT) ? *arg.pvarVal : arg;
  if (v.vt != VT_DISPATCH || !v.pdispVal) return "(no object)";
  std::u16string name = u"Id";
  LPOLESTR names[] = {name.data()};
  DISPID id = 0;
  if (FAILED(v.pdispVal->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return "(no Id)";
  DISPPARAMS none{};
  Variant text;
  v.pdispVal->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &text, nullptr, nullptr);
  return text.vt == VT_BSTR ? utf8FromBstr(text.bstrVal) : "(not a text)";
}

// What a held page noted of its calls, in order.
std::vector<std::string> texts(const test::HeldPage& page) {
  std::vector<std::string> out;
  for (const auto& call : page.calls) out.push_back(call.text);
  return out;
}

class Sink final : public PlainDispatch {
 public:
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    ids.push_back(idOf(params->rgvarg[0]));
    return S_OK;
  }
  std::vector<std::string> ids;
};

class ControlEventQueueSteps : public ::testing::Test, private ControlEventQueue::Owner {
 protected:
  ControlEventQueueSteps() {
    site_ = newPageSite(newPageScript([this](const std::u16string&, DISPPARAMS* params, VARIANT*) -> HRESULT {
      const std::string id = idOf(params->rgvarg[0]);
      page_.push_back(id);
      if (id == breakPageAt_) throw std::runtime_error("the page broke");
      return S_OK;
    }));
    sinkObject_ = makeObject<IDispatch, Sink>();
    sink_ = static_cast<Sink*>(sinkObject_.get());
  }

  ControlEventQueue::Owner& owner() { return *this; }
  ComPtr<IDispatch> clientSite() override { return site_; }
  std::vector<ComPtr<IDispatch>> eventSinks() override {
    if (breakSinksOnce_) {
      breakSinksOnce_ = false;
      throw std::runtime_error("no sinks today");
    }
    return {sinkObject_};
  }

  // An event with its "Id".
  static ComPtr<Dsl_DispatchImpl> event(const std::string& id) {
    ComPtr<Dsl_DispatchImpl> object = newDslDispatch();
    object->setStringProperty("Id", id);
    return object;
  }
  ComPtr<IDispatch> site_, sinkObject_;
  Sink* sink_ = nullptr;
  std::vector<std::string> page_;
  std::string breakPageAt_;
  bool breakSinksOnce_ = false;
  std::shared_ptr<const ControlEventQueue::Source> source_ =
      std::make_shared<const ControlEventQueue::Source>(ControlEventQueue::Source{"control C", u"onEvent"});
  ControlEventQueue queue_{static_cast<ControlEventQueue::Owner&>(*this), "Tavrel of the test", 10};
};

TEST_F(ControlEventQueueSteps, AStepThatThrowsIsSaidWithTheControlAndTheNextEventIsDelivered) {
  struct Case {
    const char* what;
    std::function<void()> arm;
    std::function<void()> after;
    const char* warn;
    std::vector<std::string> sinks;
  };
  const Case cases[] = {
      {"a page function in this process", [this] { breakPageAt_ = "e1"; }, nullptr,
       "the page function onEvent failed: the page broke; delivery goes on", {"e1", "e2"}},
      {"the list of sinks", [this] { breakSinksOnce_ = true; }, nullptr,
       "listing the event sinks failed: no sinks today; delivery goes on", {"e2"}},
      {"what follows the event", nullptr, [] { throw std::runtime_error("no next batch"); },
       "what follows an event failed: no next batch; delivery goes on", {"e1", "e2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    page_.clear();
    sink_->ids.clear();
    breakPageAt_.clear();
    if (c.arm) c.arm();
    test::LogCapture log;
    EXPECT_NO_THROW(queue_.post(event("e1"), source_, c.after));
    EXPECT_NO_THROW(queue_.post(event("e2"), source_));
    EXPECT_EQ(page_, (std::vector<std::string>{"e1", "e2"}));
    EXPECT_EQ(sink_->ids, c.sinks);
    EXPECT_EQ(queue_.waiting(), 0u);
    EXPECT_EQ(log.count(kWarn, std::string("Tavrel of the test events of control C: ") + c.warn), 1)
        << log.events().size();
  }
}

TEST_F(ControlEventQueueSteps, AnAnswerThatComesTwiceOrAfterItsStepWasGivenUpMovesNothing) {
  ComPtr<IDispatch> pageObject = makeObject<IDispatch, test::HeldPage>([](IDispatch* object) {
    return idOf(Variant(object));
  });
  auto& page = *static_cast<test::HeldPage*>(pageObject.get());
  site_ = newPageSite(pageObject);
  test::LogCapture log;

  // Answered twice: the second answer does not deliver the event again or
  // end the next one's turn.
  queue_.post(event("e1"), source_);
  queue_.post(event("e2"), source_);
  page.answer(0);
  EXPECT_EQ(sink_->ids, (std::vector<std::string>{"e1"}));
  EXPECT_EQ(texts(page), (std::vector<std::string>{"e1", "e2"}));
  page.answer(0);
  EXPECT_EQ(sink_->ids, (std::vector<std::string>{"e1"})) << "a second answer fired the sinks again";
  EXPECT_EQ(texts(page), (std::vector<std::string>{"e1", "e2"}));
  page.answer(1);
  EXPECT_EQ(sink_->ids, (std::vector<std::string>{"e1", "e2"}));

  // Given up: the call failed after the page took it, and the queue went
  // on to the sinks and the next event; the late answer is the next
  // event's no more than its own.
  page.breakAfterTaking = true;
  queue_.post(event("e3"), source_);
  queue_.post(event("e4"), source_);
  EXPECT_EQ(log.count(kWarn, "Tavrel of the test events of control C: the page function onEvent failed: the page "
                             "went away mid-call; delivery goes on"),
            1);
  EXPECT_EQ(sink_->ids, (std::vector<std::string>{"e1", "e2", "e3"}));
  EXPECT_EQ(texts(page), (std::vector<std::string>{"e1", "e2", "e3", "e4"}));
  page.answer(2);
  EXPECT_EQ(sink_->ids, (std::vector<std::string>{"e1", "e2", "e3"})) << "a stale answer ended e4's turn";
  EXPECT_EQ(queue_.waiting(), 0u);
  page.answer(3);
  EXPECT_EQ(sink_->ids, (std::vector<std::string>{"e1", "e2", "e3", "e4"}));
}

TEST_F(ControlEventQueueSteps, EventsPastTheirClientsAccountLoseTheOldestWaitingAndGiveBackWhatTheyHeld) {
  ComPtr<IDispatch> pageObject = makeObject<IDispatch, test::HeldPage>([](IDispatch* object) {
    return idOf(Variant(object));
  });
  auto& page = *static_cast<test::HeldPage*>(pageObject.get());
  site_ = newPageSite(pageObject);
  // Room for three events, the one with the page and two waiting, each
  // with its place in the queue.
  const std::int64_t objectBytes = static_cast<std::int64_t>(event("e1")->heldBytes());
  ::setenv("ZUR_COM_ACCOUNT_BYTES", std::to_string(3 * objectBytes + objectBytes / 2 + 3 * 128).c_str(), 1);
  const std::shared_ptr<Account> account = Account::forClient("client 42 (a page)");
  ::unsetenv("ZUR_COM_ACCOUNT_BYTES");
  test::LogCapture log;
  {
    ControlEventQueue queue(owner(), "Tavrel of the test", 10, account);
    for (int i = 1; i <= 6; ++i) queue.post(event("e" + std::to_string(i)), source_);
    EXPECT_EQ(queue.waiting(), 2u);
    EXPECT_GT(account->held().bytes, 3 * objectBytes);
    EXPECT_LT(account->held().bytes, 4 * objectBytes);
    EXPECT_EQ(log.count(kWarn, "(ComAccountBytes)"), 3) << "each refusal is said";
    while (page.answered < page.calls.size()) page.answerNext();
    EXPECT_EQ(texts(page), (std::vector<std::string>{"e1", "e5", "e6"}));
    EXPECT_EQ(log.count(kWarn, "Tavrel of the test events: the page or its sinks fell behind; 3 events were dropped, "
                               "the oldest first (ControlEventsWaiting 10, and the memory the ledger lets their "
                               "client hold): control C 3"),
              1);
  }
  EXPECT_EQ(account->held().bytes, 0) << "what the events held was not given back";
}

}  // namespace
}  // namespace ks
