// A control's event queue on its own, with a page and a sink in this
// process: a step of a delivery that throws is said at WARN with the
// control and the step, and the queue goes on to the next event; an answer
// that comes twice, or after its step was given up, moves nothing. Many
// sinks whose answers come before their calls return (in this process, or
// over a connection that is gone or goes) are called without the stack
// growing with their count. Events waiting are charged to the control's
// client: past its account the oldest waiting go, and what they held is
// given back.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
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
#include "platform/com/remoting/Connection.h"
#include "platform/com/remoting/Verbs.h"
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

// An event with its "Id".
ComPtr<Dsl_DispatchImpl> event(const std::string& id) {
  ComPtr<Dsl_DispatchImpl> object = newDslDispatch();
  object->setStringProperty("Id", id);
  return object;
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

// A sink in this process that answers before its call returns: with S_OK,
// with a failure (a control advised as its own sink has no EventCallback),
// or with an exception. It notes how deep in the stack each call came and,
// answering S_OK, leaves its count in the value for the next call to find.
class AtOnceSink final : public PlainDispatch {
 public:
  enum class Answer { Ok, Fails, Throws };
  explicit AtOnceSink(Answer answer) : answer_(answer) {}
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    const auto at = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    shallowest = calls++ == 0 ? at : std::max(shallowest, at);
    deepest = calls == 1 ? at : std::min(deepest, at);
    if (answer_ == Answer::Throws) throw std::runtime_error("the sink broke");
    if (answer_ == Answer::Fails) return DISP_E_MEMBERNOTFOUND;
    VARIANT& value = *params->rgvarg[0].pvarVal;
    if (calls > 1 && value.vt == VT_I4 && static_cast<std::size_t>(value.lVal) == calls - 1) ++handedOn;
    VariantClear(&value);
    value.vt = VT_I4;
    value.lVal = static_cast<LONG>(calls);
    return S_OK;
  }
  std::size_t calls = 0;
  // Calls that found what the call before left.
  std::size_t handedOn = 0;
  std::uintptr_t shallowest = 0, deepest = 0;

 private:
  Answer answer_;
};

// A sink in another process as the control holds it: a proxy over a
// connection to a peer the test plays, which never answers an event.
class RemoteSink {
 public:
  RemoteSink() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    peer_ = fds[1];
    // The peer's answer to the first call, the sink's creation, is there
    // before the call.
    remoting::WireMessage created;
    created.kind = remoting::FrameKind::Reply;
    created.callId = 1;
    created.verb = remoting::Verb::CreateInstance;
    created.object = {remoting::ObjRef::Owner::Sender, 7, remoting::kCapDispatch};
    std::string frame;
    remoting::encodeMessage(created, frame);
    EXPECT_EQ(::send(peer_, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    end_ = remoting::Connection::start(fds[0], remoting::Connection::Side::Client, kPeerClass, nullptr);
    EXPECT_EQ(end_->call<remoting::verbs::CreateInstance>(0, kPeerClass, IDispatch::kIid, proxy_.putVoid()), S_OK);
  }
  ~RemoteSink() {
    proxy_.reset();
    end_->close();
    ::close(peer_);
  }
  ComPtr<IDispatch> proxy() const { return proxy_; }
  // The connection ends; what waits on it is answered with its end at once.
  void goes() { end_->close(); }

 private:
  static constexpr CLSID kPeerClass = guid("3b9e61d4-0a7c-4f25-b8d3-6c1e5a2f9074");
  int peer_ = -1;
  std::shared_ptr<remoting::Connection> end_;
  ComPtr<IDispatch> proxy_;
};

class ManySinks : public ::testing::Test, private ControlEventQueue::Owner {
 protected:
  // Far past the count whose answers, each calling the next sink, overflowed
  // the stack.
  static constexpr std::size_t kMany = 20000;

  ComPtr<IDispatch> clientSite() override { return nullptr; }
  std::vector<ComPtr<IDispatch>> eventSinks() override { return std::vector<ComPtr<IDispatch>>(count_, sink_); }

  ComPtr<IDispatch> sink_;
  std::size_t count_ = kMany;
  std::shared_ptr<const ControlEventQueue::Source> source_ =
      std::make_shared<const ControlEventQueue::Source>(ControlEventQueue::Source{"control C", u"onEvent"});
  ControlEventQueue queue_{static_cast<ControlEventQueue::Owner&>(*this), "Tavrel of the test", 10};
};

TEST_F(ManySinks, SinksInThisProcessThatAnswerAtOnceAreCalledEachAtTheSameDepth) {
  const struct {
    AtOnceSink::Answer answer;
    std::size_t sinks;
    const char* result;
  } cases[] = {
      {AtOnceSink::Answer::Ok, kMany, "S_OK"},
      {AtOnceSink::Answer::Fails, kMany, "DISP_E_MEMBERNOTFOUND"},
      // Each is said at WARN: fewer, and the depth shows a stack that grows.
      {AtOnceSink::Answer::Throws, 2000, "E_FAIL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    sink_ = makeObject<IDispatch, AtOnceSink>(c.answer);
    count_ = c.sinks;
    auto& sink = *static_cast<AtOnceSink*>(sink_.get());
    test::LogCapture log;
    queue_.post(event("e1"), source_);
    EXPECT_EQ(sink.calls, c.sinks);
    if (c.answer == AtOnceSink::Answer::Ok) EXPECT_EQ(sink.handedOn, c.sinks - 1) << "a sink's value was lost";
    // The first sink is called from where the delivery starts, every other
    // one from the loop: a few frames apart, never one more per sink.
    EXPECT_LT(sink.shallowest - sink.deepest, 16u * 1024) << "the stack grew with the sinks";
    EXPECT_EQ(log.count(test::kInfo, "events of control C: invokeCallback: " + std::string(c.result)), 1);
    EXPECT_EQ(queue_.waiting(), 0u);
  }
}

TEST_F(ManySinks, SinksInAnotherProcessWhoseConnectionIsGoneOrGoesAreCalledWithoutGrowingTheStack) {
  for (const bool goneBefore : {true, false}) {
    SCOPED_TRACE(goneBefore ? "gone before the event" : "goes while the first sink's call waits");
    RemoteSink remote;
    sink_ = remote.proxy();
    test::LogCapture log;
    if (goneBefore) remote.goes();
    queue_.post(event("e1"), source_);
    if (!goneBefore) {
      EXPECT_EQ(log.count(test::kInfo, "invokeCallback"), 0) << "the first sink answered before its peer did";
      remote.goes();
    }
    EXPECT_EQ(log.count(test::kInfo, "events of control C: invokeCallback: RPC_E_DISCONNECTED"), 1);
    EXPECT_EQ(queue_.waiting(), 0u);
    sink_.reset();
  }
}

}  // namespace
}  // namespace ks
