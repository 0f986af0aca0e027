#include "Dastrel/control/ControlEventQueue.h"

#include <deque>
#include <utility>

#include "Dastrel/base/DastrelLog.h"
#include "Dastrel/interfaces/ITavrel.h"
#include "Dastrel/script/Dsl_Dispatch.h"
#include "kscore/base/LogText.h"
#include "platform/com/ClientSite.h"
#include "platform/com/DispatchLater.h"
#include "platform/text/Utf.h"

namespace ks {

using namespace com;

namespace {

std::string nameOf(const std::u16string& callback) { return logSafe(win::utf16ToUtf8(callback)); }

}  // namespace

// Each step of a delivery starts the next from its answer. An answer from
// an object in this process comes before the step returns, so a delivery
// may run whole inside `pump`, which then takes the next event; an answer
// from another process comes from the thread's loop and pumps again.
struct ControlEventQueue::State : std::enable_shared_from_this<State> {
  struct Pending {
    ComPtr<Dsl_DispatchImpl> object;
    std::u16string callback;
    std::weak_ptr<const void> source;
    std::function<void()> after;
  };

  static void doneWith(Pending& p) {
    if (auto after = std::exchange(p.after, nullptr)) after();
  }

  State(Owner& o, const void* c, std::size_t l) : owner(&o), control(c), limit(l) {}

  Owner* owner;  // null once the queue is gone
  const void* control;
  const std::size_t limit;
  std::deque<Pending> waiting;
  std::size_t dropped = 0;
  bool busy = false;
  bool pumping = false;

  // The event being delivered.
  Pending current;
  Variant value;
  std::vector<ComPtr<IDispatch>> sinks;
  std::size_t nextSink = 0;
  HRESULT sinkResult = S_OK;

  // Runs `step` on the state if it is still there once an answer comes.
  template <typename F>
  auto later(F step) {
    return [weak = weak_from_this(), step = std::move(step)](auto&&... answer) {
      if (auto self = weak.lock(); self && self->owner) step(*self, answer...);
    };
  }

  void pump() {
    if (pumping) return;
    auto self = shared_from_this();
    pumping = true;
    while (!busy && owner && !waiting.empty()) {
      Pending next = std::move(waiting.front());
      waiting.pop_front();
      // The page let its source go: what it raised is not for it any more.
      if (next.source.expired()) {
        doneWith(next);
        continue;
      }
      reportDropped();
      start(std::move(next));
    }
    pumping = false;
  }

  void reportDropped() {
    if (dropped == 0) return;
    LOG4CPLUS_WARN(dastrelLogger(), control << " events: the page or its sinks fell behind; " << dropped
                                            << " events were dropped, the oldest first (ControlEventsWaiting " << limit
                                            << ")");
    dropped = 0;
  }

  void start(Pending next) {
    busy = true;
    current = std::move(next);
    value = Variant(static_cast<IDispatch*>(current.object.get()));
    // A client that is no web page has no script: it gets the COM event only.
    ComPtr<IDispatch> site = owner->clientSite();
    if (!site) return fireSinks();
    pageScriptLater(site.get(), later([](State& s, HRESULT hr, ComPtr<IDispatch> script) {
                      if (FAILED(hr)) return s.fireSinks();
                      s.findFunction(std::move(script));
                    }));
  }

  void findFunction(ComPtr<IDispatch> script) {
    IDispatch* target = script.get();
    idOfNameLater(target, current.callback, later([script](State& s, HRESULT hr, DISPID id) {
                    // The page's own failures do not stop the event: the sinks
                    // still get it.
                    if (FAILED(hr)) {
                      LOG4CPLUS_WARN(dastrelLogger(), "invokeCallback: the page has no function "
                                                          << nameOf(s.current.callback) << ": " << hresultName(hr));
                      return s.fireSinks();
                    }
                    s.callPage(script, id);
                  }));
  }

  void callPage(const ComPtr<IDispatch>& script, DISPID id) {
    invokeLater(script.get(), id, DISPATCH_METHOD, {value}, false, later([](State& s, DispatchAnswer& a) {
                  if (FAILED(a.hr)) {
                    const std::string why =
                        a.description.empty() ? std::string() : " (" + logSafe(win::utf16ToUtf8(a.description)) + ")";
                    LOG4CPLUS_WARN(dastrelLogger(), "invokeCallback: the page function "
                                                        << nameOf(s.current.callback) << " failed: "
                                                        << hresultName(a.hr) << why);
                  }
                  s.fireSinks();
                }));
  }

  // EventCallback to each sink connected now, one after another, with the
  // value by reference: what a sink leaves in it is what the next one gets.
  void fireSinks() {
    sinks = owner->eventSinks();
    nextSink = 0;
    sinkResult = S_OK;
    fireNext();
  }

  void fireNext() {
    if (nextSink == sinks.size()) return finish();
    ComPtr<IDispatch> sink = std::move(sinks[nextSink++]);
    invokeLater(sink.get(), kEventCallbackDispid, DISPATCH_METHOD, {value}, true,
                later([](State& s, DispatchAnswer& a) {
                  // A failing sink does not stop the others; the last failure
                  // is the firing's.
                  if (FAILED(a.hr)) s.sinkResult = a.hr;
                  if (!a.args.empty()) s.value = std::move(a.args.front());
                  s.fireNext();
                }));
  }

  void finish() {
    LOG4CPLUS_INFO(dastrelLogger(), control << " invokeCallback: " << hresultName(sinkResult));
    Pending done = std::exchange(current, Pending{});
    doneWith(done);
    value = Variant();
    sinks.clear();
    busy = false;
    pump();
  }
};

ControlEventQueue::ControlEventQueue(Owner& owner, const void* control, std::size_t limit)
    : state_(std::make_shared<State>(owner, control, std::max<std::size_t>(limit, 1))) {}

ControlEventQueue::~ControlEventQueue() {
  state_->owner = nullptr;
  state_->reportDropped();
}

void ControlEventQueue::post(ComPtr<Dsl_DispatchImpl> object, std::u16string callback,
                             std::weak_ptr<const void> source, std::function<void()> after) {
  auto self = state_;
  State& s = *self;
  if (s.waiting.size() >= s.limit) {
    State::Pending dropped = std::move(s.waiting.front());
    s.waiting.pop_front();
    ++s.dropped;
    State::doneWith(dropped);
  }
  s.waiting.push_back(State::Pending{std::move(object), std::move(callback), std::move(source), std::move(after)});
  s.pump();
}

std::size_t ControlEventQueue::waiting() const { return state_->waiting.size(); }

}  // namespace ks
