#include "Dastrel/control/ControlEventQueue.h"

#include <deque>
#include <map>
#include <sstream>
#include <tuple>
#include <utility>

#include "Dastrel/base/DastrelLog.h"
#include "Dastrel/interfaces/ITavrel.h"
#include "Dastrel/script/Dsl_Dispatch.h"
#include "kscore/base/AssertionException.h"
#include "kscore/logging/LogText.h"
#include "platform/com/ClientSite.h"
#include "platform/com/DispatchLater.h"
#include "platform/text/Utf.h"

namespace ks {

using namespace com;

namespace {

std::string nameOf(const std::u16string& callback) { return logSafe(win::utf16ToUtf8(callback)); }


// ": control C 5, query queue Q 2": how many of a count were whose.
std::string whose(const std::map<std::string, std::size_t>& counts) {
  std::string text;
  for (const auto& [name, n] : counts) text += (text.empty() ? ": " : ", ") + name + " " + std::to_string(n);
  return text;
}

}  // namespace

// Each step of a delivery makes a call and goes on from its answer. The
// answer may come before the call returns (an object in this process, a
// connection already gone, one whose close answers what it left) or later,
// from the thread's loop; either way it only leaves the step that follows in
// `next`, and the one loop in `run` takes it. However many sinks there are and
// however their answers come, the stack stays as deep as one step: a page
// names how many sinks a control has, and a recursion through answers that
// come at once would let it overflow the server's stack.
//
// A step that throws (a page function in this process, the control's list
// of sinks, what a query does once its event is done) is logged at WARN
// with the control and the step and goes on as a failed answer would: no
// failure leaves the queue believing it is still delivering.
struct ControlEventQueue::State : std::enable_shared_from_this<State> {
  struct Pending {
    ComPtr<Dsl_DispatchImpl> object;
    std::weak_ptr<const Source> source;
    std::function<void()> after;
    Charge charge;
  };

  State(Owner& o, std::string w, std::size_t l, std::shared_ptr<Account> a)
      : owner(&o), who(std::move(w)), limit(l), account(std::move(a)) {}

  Owner* owner;  // null once the queue is gone
  const std::string who;
  const std::size_t limit;
  const std::shared_ptr<Account> account;
  std::deque<Pending> waiting;
  // Dropped at the limit and not yet said: all, and by the name of what
  // raised them while it was still open.
  std::size_t dropped = 0;
  std::map<std::string, std::size_t> droppedBy;
  // Whether some went because their client's account or the server's
  // total had no room for them (each refusal is a WARN of the ledger's).
  bool droppedForTheLedger = false;
  bool busy = false;
  bool running = false;
  // Counts the steps taken, so that only the step still current goes on
  // from its answer or its failure, and never one twice.
  std::uint64_t step = 0;
  // The step that follows the one just answered or failed, for `run`.
  std::function<void()> next;

  // The event being delivered, and the names of what raised it. Copied,
  // never held: whether the page let its source go is what its owner asks
  // once the event is done with.
  Pending current;
  Source from;
  Variant value;
  std::vector<ComPtr<IDispatch>> sinks;
  std::size_t nextSink = 0;
  HRESULT sinkResult = S_OK;

  // Runs `body`, a step for an event of `about` (a source's name, or empty
  // when it is gone); when it throws, says so and answers false.
  template <typename Body>
  bool attempt(const std::string& what, Body&& body, const std::string& about) {
    std::string why;
    try {
      body();
      return true;
    } catch (const AssertionException& e) {
      why = assertionText(e);
    } catch (const std::exception& e) {
      why = e.what();
    } catch (...) {
      why = "unknown exception";
    }
    LOG4CPLUS_WARN(dastrelLogger(), who << " events" << (about.empty() ? std::string() : " of " + about) << ": "
                                        << what << " failed: " << logSafe(why) << "; delivery goes on");
    return false;
  }

  // Runs `body` as a new step; when it throws and no answer has moved the
  // delivery on meanwhile, goes on with `otherwise`.
  template <typename Body>
  void guarded(const std::string& what, Body&& body, std::function<void()> otherwise) {
    const std::uint64_t mark = ++step;
    const std::string about = from.name;
    if (!attempt(what, body, about) && owner && step == mark) then(std::move(otherwise));
  }

  // Ends the current step and leaves `following` for `run`. The step is
  // over from now: its answer coming again, or its own call failing after
  // the answer came, moves nothing.
  void then(std::function<void()> following) {
    ++step;
    next = std::move(following);
  }

  // What runs once an event is done with; its failure ends nothing.
  void doneWith(Pending& p) {
    if (auto after = std::exchange(p.after, nullptr)) {
      const std::shared_ptr<const Source> source = p.source.lock();
      const std::string about = source ? source->name : std::string();
      attempt("what follows an event", after, about);
    }
  }

  // Takes up the answer with `takeUp` on the state, if the state is still
  // there and still at the step that made the call. An answer that cannot
  // be taken up ends its event.
  template <typename F>
  auto later(F takeUp) {
    return [weak = weak_from_this(), mark = step, takeUp = std::move(takeUp)](auto&&... answer) {
      auto self = weak.lock();
      if (!self || !self->owner || self->step != mark) return;
      State& s = *self;
      s.then([&s, takeUp, answers = std::make_tuple(std::decay_t<decltype(answer)>(answer)...)]() mutable {
        const std::uint64_t at = s.step;
        const std::string about = s.from.name;
        const bool taken = s.attempt(
            "taking up an answer", [&] { std::apply([&](auto&... a) { takeUp(s, a...); }, answers); }, about);
        if (!taken && s.owner && s.step == at) s.finish();
      });
      s.run();
    };
  }

  // Takes the steps of deliveries, and the events waiting one after
  // another, until a step waits for an answer from the thread's loop or
  // nothing is left. An answer or an event that comes while it runs (from a
  // call it makes) leaves its work to it.
  void run() {
    if (running) return;
    auto self = shared_from_this();
    running = true;
    struct Done {
      State& s;
      ~Done() {
        s.running = false;
        // What the last step left holds the page's objects; the queue is gone.
        if (!s.owner) s.next = nullptr;
      }
    } done{*this};
    while (owner) {
      if (next) {
        std::exchange(next, nullptr)();
        continue;
      }
      if (busy || waiting.empty()) break;
      Pending p = std::move(waiting.front());
      waiting.pop_front();
      // The page let its source go: what it raised is not for it any more.
      const std::shared_ptr<const Source> source = p.source.lock();
      if (!source) {
        doneWith(p);
        continue;
      }
      reportDropped();
      start(std::move(p), *source);
    }
  }

  void reportDropped() {
    if (dropped == 0) return;
    LOG4CPLUS_WARN(dastrelLogger(), who << " events: the page or its sinks fell behind; " << dropped
                                        << " events were dropped, the oldest first (" << bound() << ")"
                                        << whose(droppedBy));
    dropped = 0;
    droppedBy.clear();
    droppedForTheLedger = false;
  }

  // What dropped them: "ControlEventsWaiting 1000", and the ledger's
  // room when it did.
  std::string bound() const {
    return "ControlEventsWaiting " + std::to_string(limit) +
           (droppedForTheLedger ? ", and the memory the ledger lets their client hold" : "");
  }

  // One dropped at the limit, to be said once delivery goes on.
  void drop(Pending& p) {
    ++dropped;
    if (auto source = p.source.lock()) ++droppedBy[source->name];
    doneWith(p);
  }

  // Once the control is gone: every event that goes with it, in one line.
  void reportGone() {
    std::size_t left = 0;
    std::map<std::string, std::size_t> lostBy = droppedBy;
    for (const Pending& p : waiting) {
      if (auto source = p.source.lock()) {
        ++left;
        ++lostBy[source->name];
      }
    }
    if (left == 0) return reportDropped();
    std::ostringstream before;
    if (dropped > 0)
      before << ", " << dropped << " dropped before, the oldest first; " << bound();
    LOG4CPLUS_WARN(dastrelLogger(), who << " events: the control went before its page or its sinks had them; "
                                        << left + dropped << " events were not delivered (" << left << " waiting"
                                        << before.str() << ")" << whose(lostBy));
    dropped = 0;
    droppedBy.clear();
    droppedForTheLedger = false;
  }

  void start(Pending event, const Source& source) {
    busy = true;
    current = std::move(event);
    from = source;
    value = Variant(static_cast<IDispatch*>(current.object.get()));
    guarded(
        "the page's script for " + nameOf(from.function),
        [&] {
          // A client that is no web page has no script: it gets the COM
          // event only.
          ComPtr<IDispatch> site = owner->clientSite();
          if (!site) return fireSinks();
          pageScriptLater(site.get(), later([](State& s, HRESULT hr, ComPtr<IDispatch> script) {
                            if (FAILED(hr)) return s.fireSinks();
                            s.findFunction(std::move(script));
                          }));
        },
        [this] { fireSinks(); });
  }

  void findFunction(ComPtr<IDispatch> script) {
    guarded(
        "the page function " + nameOf(from.function),
        [&] {
          IDispatch* target = script.get();
          idOfNameLater(target, from.function, later([script](State& s, HRESULT hr, DISPID id) {
                          // The page's own failures do not stop the event:
                          // the sinks still get it.
                          if (FAILED(hr)) {
                            LOG4CPLUS_WARN(dastrelLogger(), s.who << " events of " << s.from.name
                                                                  << ": invokeCallback: the page has no function "
                                                                  << nameOf(s.from.function) << ": "
                                                                  << hresultName(hr));
                            return s.fireSinks();
                          }
                          s.callPage(script, id);
                        }));
        },
        [this] { fireSinks(); });
  }

  void callPage(const ComPtr<IDispatch>& script, DISPID id) {
    guarded(
        "the page function " + nameOf(from.function),
        [&] {
          invokeLater(script.get(), id, DISPATCH_METHOD, {value}, false, later([](State& s, DispatchAnswer& a) {
                        if (FAILED(a.hr)) {
                          const std::string why = a.description.empty()
                                                      ? std::string()
                                                      : " (" + logSafe(win::utf16ToUtf8(a.description)) + ")";
                          LOG4CPLUS_WARN(dastrelLogger(), s.who << " events of " << s.from.name
                                                                << ": invokeCallback: the page function "
                                                                << nameOf(s.from.function) << " failed: "
                                                                << hresultName(a.hr) << why);
                        }
                        s.fireSinks();
                      }));
        },
        [this] { fireSinks(); });
  }

  // EventCallback to each sink connected now, one after another, with the
  // value by reference: what a sink leaves in it is what the next one gets.
  void fireSinks() {
    ++step;
    if (!attempt("listing the event sinks", [&] { sinks = owner->eventSinks(); }, from.name)) return finish();
    nextSink = 0;
    sinkResult = S_OK;
    fireNext();
  }

  void fireNext() {
    if (nextSink == sinks.size()) return finish();
    ComPtr<IDispatch> sink = std::move(sinks[nextSink++]);
    guarded(
        "EventCallback to sink " + std::to_string(nextSink),
        [&] {
          invokeLater(sink.get(), kEventCallbackDispid, DISPATCH_METHOD, {value}, true,
                      later([](State& s, DispatchAnswer& a) {
                        // A failing sink does not stop the others; the last
                        // failure is the firing's.
                        if (FAILED(a.hr)) s.sinkResult = a.hr;
                        if (!a.args.empty()) s.value = std::move(a.args.front());
                        s.fireNext();
                      }));
        },
        [this] {
          sinkResult = E_FAIL;
          fireNext();
        });
  }

  void finish() {
    ++step;
    LOG4CPLUS_INFO(dastrelLogger(), who << " events of " << from.name << ": invokeCallback: " << hresultName(sinkResult));
    Pending done = std::exchange(current, Pending{});
    from = Source{};
    value = Variant();
    sinks.clear();
    busy = false;
    doneWith(done);
  }
};

ControlEventQueue::ControlEventQueue(Owner& owner, std::string who, std::size_t limit,
                                     std::shared_ptr<Account> account)
    : state_(std::make_shared<State>(owner, std::move(who), std::max<std::size_t>(limit, 1),
                                     account ? std::move(account) : Account::process())) {}

ControlEventQueue::~ControlEventQueue() {
  state_->owner = nullptr;
  state_->reportGone();
}

void ControlEventQueue::post(ComPtr<Dsl_DispatchImpl> object, std::weak_ptr<const Source> source,
                             std::function<void()> after) {
  auto self = state_;
  State& s = *self;
  const auto dropOldest = [&s] {
    State::Pending dropped = std::move(s.waiting.front());
    s.waiting.pop_front();
    s.drop(dropped);
  };
  if (s.waiting.size() >= s.limit) dropOldest();
  State::Pending event{std::move(object), std::move(source), std::move(after), {}};
  // The object, and its place in the queue.
  const Cost cost{static_cast<std::int64_t>(event.object->heldBytes() + sizeof(State::Pending)), 0};
  bool charged = false;
  while (!(charged = SUCCEEDED(s.account->take(cost, "an event waiting for the page", &event.charge))) &&
         !s.waiting.empty()) {
    s.droppedForTheLedger = true;
    dropOldest();
  }
  if (!charged) {
    s.droppedForTheLedger = true;
    s.drop(event);
    return;
  }
  s.waiting.push_back(std::move(event));
  s.run();
}

std::size_t ControlEventQueue::waiting() const { return state_->waiting.size(); }

}  // namespace ks
