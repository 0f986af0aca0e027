// Message queues, windows, sent messages, timers and fd watches.
//
// Locking: one process-wide reader/writer lock guards the handle tables
// (window handle -> owning queue, thread id -> queue); each queue has a short
// mutex over what other threads touch (posted and sent messages, the sleeping
// flag). Everything else of a queue (its windows' procedures, the quit flag,
// timers, fd watches) is touched only by the owning thread and takes no lock.
// A queue leaves the handle tables under the writer lock before it closes, so
// a poster holding the reader lock may use the queue it found.
//
// The owner takes all posted messages in one swap and hands them out from
// its own buffer without locking, so posters and the owner rarely meet on the
// mutex; an atomic flag lets a sent message overtake that batch. The two
// buffers change places at each swap and keep their capacity, so a steady
// stream allocates nothing (memory freed on another thread than the one that
// allocated it is what made the allocator's lock the bottleneck).
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "platform/msg/Msg.h"
#include "platform/msg/ThreadState.h"

namespace ks::win {
namespace {
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
}  // namespace

namespace detail {
namespace {

constexpr std::uint64_t kWakeTag = 0;                          // the queue's eventfd
constexpr std::uint64_t kTimerTag = std::uint64_t{1} << 32;    // the queue's timerfd
// Watch ids are positive ints, so they never meet the two tags above.

constexpr HWND kLastHandle = 0x7FFFFFFFu;  // records saturate above 2^31
constexpr UINT kMinTimerMs = 10;           // as the system this layer stands in for
// While the queue stays busy, ready fds are still served every so many
// messages, and so is an expired timer: a timer waits for the messages
// posted before it, but a thread posted to without pause would otherwise
// never run its timers (a connection's keep-alive, a silence limit).
constexpr unsigned kFdPollEvery = 32;
constexpr int kReadyPerLook = 256;
constexpr unsigned kTimerTurnEvery = 32;

std::int64_t nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// Message time stamps need no more than the coarse clock, which costs a
// fraction of the precise one on the posting path.
DWORD tickMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<DWORD>(std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000);
}

}  // namespace

class ThreadQueue;

// One cross-thread SendMessage. Shared by the sender and the target queue, so
// either may drop it first (a sender leaves early only by an exception).
struct SentMessage {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  std::shared_ptr<ThreadQueue> sender;
  LRESULT result = 0;  // result and done: under the sender's mutex
  bool done = false;
};

struct LocalWindow {
  WindowProc* proc;
  bool destroying = false;
};

struct Timer {
  HWND hwnd;
  std::uintptr_t id;
  std::int64_t periodNs;
  std::int64_t dueNs;
};

struct Watch {
  int fd;
  FdCallback onReady;
};

// The owner's share of the posted messages: a vector read from `head` on.
class TakenMessages {
 public:
  using iterator = std::vector<MSG>::iterator;
  bool empty() const { return head_ == items_.size(); }
  const MSG& front() const { return items_[head_]; }
  void popFront() {
    if (++head_ == items_.size()) clear();
  }
  iterator begin() { return items_.begin() + static_cast<std::ptrdiff_t>(head_); }
  iterator end() { return items_.end(); }
  void erase(iterator it) {
    if (it == begin())
      popFront();
    else
      items_.erase(it);
  }
  template <typename Pred>
  void eraseIf(Pred pred) {
    items_.erase(std::remove_if(begin(), end(), pred), end());
    if (empty()) clear();
  }
  // Takes every message of `posted` behind the held ones and leaves `posted`
  // empty, with a spare buffer when there is one.
  void takeAll(std::vector<MSG>& posted) {
    if (empty()) {
      clear();
      items_.swap(posted);
    } else {
      items_.insert(items_.end(), posted.begin(), posted.end());
      posted.clear();
    }
  }
  void clear() {
    head_ = 0;
    // A burst once this large need not pin its memory for the thread's life.
    if (items_.capacity() > kKeepCapacity)
      std::vector<MSG>().swap(items_);
    else
      items_.clear();
  }

 private:
  static constexpr std::size_t kKeepCapacity = 64 * 1024;
  std::vector<MSG> items_;
  std::size_t head_ = 0;
};

class ThreadQueue : public std::enable_shared_from_this<ThreadQueue> {
 public:
  explicit ThreadQueue(DWORD tid) : threadId(tid) {}
  ~ThreadQueue() {
    for (int fd : {timerFd, wakeFd, epollFd})
      if (fd >= 0) ::close(fd);
  }
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  bool open() {
    epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (epollFd < 0 || wakeFd < 0 || timerFd < 0) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeTag;
    if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &ev) != 0) return false;
    ev.data.u64 = kTimerTag;
    return ::epoll_ctl(epollFd, EPOLL_CTL_ADD, timerFd, &ev) == 0;
  }

  void wake() {
    const std::uint64_t one = 1;
    // A full counter still leaves the fd readable, which is all that counts.
    [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
  }

  const DWORD threadId;
  int epollFd = -1;
  int wakeFd = -1;
  int timerFd = -1;

  // Shared with other threads, under `mutex`.
  std::mutex mutex;
  std::vector<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  // The owner is in, or about to enter, epoll_wait: the next arrival writes
  // the eventfd and clears the flag, so a burst of posts costs one write.
  bool sleeping = false;
  bool closed = false;
  // Mirrors !sent.empty() for the owner's lock-free path; written under `mutex`.
  std::atomic<bool> hasSent{false};
  // A WM_QUIT was posted and may still wait (QuitWaiting looks); written
  // under `mutex`.
  std::atomic<bool> quitPosted{false};

  // Owner thread only.
  TakenMessages taken;  // moved out of `posted` and older than what is there
  bool quitPending = false;
  int quitCode = 0;
  std::unordered_map<HWND, LocalWindow> windows;
  std::vector<Timer> timers;
  std::int64_t armedNs = 0;  // deadline the timerfd is set to; 0: none
  std::unordered_map<int, std::shared_ptr<Watch>> watches;
  unsigned sinceFdPoll = 0;
  unsigned sinceTimerTurn = 0;
  std::vector<std::function<void()>> atEnd;
  // The messages whose procedures are running, innermost last: a modal wait
  // leaves the posted messages of their windows, and those timers, for later.
  struct Running {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
  };
  std::vector<Running> running;
};

namespace {

struct WindowEntry {
  ThreadQueue* queue;
  DWORD threadId;
  HWND parent;
};

struct HandleTables {
  std::shared_mutex mutex;
  std::unordered_map<HWND, WindowEntry> windows;
  std::unordered_map<DWORD, ThreadQueue*> queues;
  HWND lastHandle = 0;
};

HandleTables& tables() {
  // Never destroyed: threads may still end while static destructors run.
  static HandleTables* t = new HandleTables;
  return *t;
}

thread_local ThreadQueue* tQueue = nullptr;

// Marks a window's procedure as running a message for as long as it runs.
thread_local int tPiecesRunning = 0;
thread_local std::uint64_t tLooks = 0;

// A piece of the loop's work while it runs (ServingLoopWork).
class ServingPiece {
 public:
  ServingPiece() { ++tPiecesRunning; }
  ~ServingPiece() { --tPiecesRunning; }
  ServingPiece(const ServingPiece&) = delete;
  ServingPiece& operator=(const ServingPiece&) = delete;
};

class RunningProc {
 public:
  RunningProc(ThreadQueue& q, HWND hwnd, UINT message, WPARAM wParam) : q_(q) {
    q_.running.push_back({hwnd, message, wParam});
  }
  ~RunningProc() { q_.running.pop_back(); }
  RunningProc(const RunningProc&) = delete;
  RunningProc& operator=(const RunningProc&) = delete;

 private:
  ThreadQueue& q_;
  ServingPiece piece_;
};

bool isRunning(const ThreadQueue& q, HWND hwnd) {
  return std::any_of(q.running.begin(), q.running.end(), [&](const ThreadQueue::Running& r) { return r.hwnd == hwnd; });
}

// A window's timers are separate callbacks: only the one that is running
// waits, not the window's others (which carry every timer of an apartment).
bool isTimerRunning(const ThreadQueue& q, const Timer& t) {
  return std::any_of(q.running.begin(), q.running.end(), [&](const ThreadQueue::Running& r) {
    return r.hwnd == t.hwnd && r.message == WM_TIMER && r.wParam == t.id;
  });
}

template <typename Map, typename Key>
typename Map::mapped_type* findIn(Map& map, const Key& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

ThreadQueue* currentQueue() {
  if (tQueue) return tQueue;
  ThreadState* state = threadState();
  if (!state) return nullptr;
  auto queue = std::make_shared<ThreadQueue>(state->handle->threadId());
  if (!queue->open()) {
    setLastErrorFromErrno();
    return nullptr;
  }
  {
    HandleTables& t = tables();
    std::unique_lock<std::shared_mutex> lock(t.mutex);
    t.queues[queue->threadId] = queue.get();
  }
  state->queue = queue;
  tQueue = queue.get();
  return tQueue;
}

// Called with the handle tables' reader lock held, which keeps `q` open.
bool enqueuePosted(ThreadQueue& q, const MSG& m) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    if (q.closed) return false;
    q.posted.push_back(m);
    if (m.message == WM_QUIT) q.quitPosted.store(true, std::memory_order_relaxed);
    wake = q.sleeping;
    q.sleeping = false;
  }
  if (wake) q.wake();
  return true;
}

void complete(SentMessage& sm, LRESULT result) {
  ThreadQueue& sender = *sm.sender;
  bool wake;
  {
    std::lock_guard<std::mutex> lock(sender.mutex);
    if (sm.done) return;
    sm.result = result;
    sm.done = true;
    wake = sender.sleeping;
    sender.sleeping = false;
  }
  if (wake) sender.wake();
}

void runSent(ThreadQueue& q, const std::shared_ptr<SentMessage>& sm) {
  auto it = q.windows.find(sm->hwnd);
  if (it == q.windows.end()) {
    complete(*sm, 0);
    return;
  }
  LRESULT result;
  try {
    RunningProc running(q, sm->hwnd, sm->message, sm->wParam);
    result = it->second.proc->windowProc(sm->hwnd, sm->message, sm->wParam, sm->lParam);
  } catch (...) {
    // The sender must not wait for a reply that will never come.
    complete(*sm, 0);
    throw;
  }
  complete(*sm, result);
}

bool inRange(UINT message, UINT filterMin, UINT filterMax) {
  return (filterMin == 0 && filterMax == 0) || (message >= filterMin && message <= filterMax);
}

bool matches(const MSG& m, HWND hwnd, UINT filterMin, UINT filterMax) {
  return (hwnd == 0 || m.hwnd == hwnd) && inRange(m.message, filterMin, filterMax);
}

// The expired timer that is due first, or null; `nextDue` gets the earliest
// deadline of the matching timers (0 when there is none).
Timer* expiredTimer(ThreadQueue& q, HWND hwnd, UINT filterMin, UINT filterMax,
                    std::int64_t& nextDue) {
  nextDue = 0;
  if (q.timers.empty() || !inRange(WM_TIMER, filterMin, filterMax)) return nullptr;
  Timer* first = nullptr;
  for (Timer& t : q.timers) {
    if (hwnd != 0 && t.hwnd != hwnd) continue;
    if (!first || t.dueNs < first->dueNs) first = &t;
  }
  if (!first) return nullptr;
  if (first->dueNs <= nowNs()) return first;
  nextDue = first->dueNs;
  return nullptr;
}

// However many periods were missed, the timer fires once and keeps its phase.
void rearm(Timer& t) {
  const std::int64_t now = nowNs();
  if (t.dueNs <= now) t.dueNs += ((now - t.dueNs) / t.periodNs + 1) * t.periodNs;
}

void armTimerFd(ThreadQueue& q, std::int64_t dueNs) {
  if (dueNs == 0 || dueNs == q.armedNs) return;
  itimerspec spec{};
  spec.it_value.tv_sec = dueNs / 1000000000;
  spec.it_value.tv_nsec = dueNs % 1000000000;
  if (::timerfd_settime(q.timerFd, TFD_TIMER_ABSTIME, &spec, nullptr) == 0) q.armedNs = dueNs;
}

// One epoll wait: clears the wake and timer fds and runs the callbacks of
// ready watches. `timeoutMs` -1 blocks (the caller has set `sleeping`).
void pollEvents(ThreadQueue& q, int timeoutMs, std::int64_t timerDueNs) {
  q.sinceFdPoll = 0;
  if (timeoutMs != 0) armTimerFd(q, timerDueNs);
  // As many as a busy server has ready at once: what shares a turn a look
  // (a client's connections) shares it among all that wait, not among those
  // a small look happened to take.
  epoll_event events[kReadyPerLook];
  const int n = ::epoll_wait(q.epollFd, events, kReadyPerLook, timeoutMs);
  ++tLooks;
  for (int i = 0; i < n; ++i) {
    const std::uint64_t tag = events[i].data.u64;
    std::uint64_t count;
    if (tag == kWakeTag) {
      [[maybe_unused]] ssize_t r = ::read(q.wakeFd, &count, sizeof count);
    } else if (tag == kTimerTag) {
      [[maybe_unused]] ssize_t r = ::read(q.timerFd, &count, sizeof count);
      q.armedNs = 0;
    } else {
      // Looked up per event: an earlier callback may have removed this watch.
      auto it = q.watches.find(static_cast<int>(tag));
      if (it == q.watches.end()) continue;
      std::shared_ptr<Watch> watch = it->second;  // survives UnwatchFd inside the callback
      const ServingPiece piece;
      watch->onReady(events[i].events);
    }
  }
}

std::shared_ptr<SentMessage> popSent(ThreadQueue& q) {
  std::shared_ptr<SentMessage> sm = std::move(q.sent.front());
  q.sent.pop_front();
  q.hasSent.store(!q.sent.empty(), std::memory_order_relaxed);
  return sm;
}

// What one look at the queue found to do: a sent message (taken off the
// queue), else the first posted message the look wants, else an expired
// timer; with none of them, `timerDue` is the next timer's deadline.
struct Work {
  std::shared_ptr<SentMessage> sent;
  TakenMessages::iterator found;
  Timer* timer = nullptr;
  std::int64_t timerDue = 0;
};

// The look, under the queue's lock. With nothing to do and `sleep`, the
// queue is marked sleeping under the lock, so a post after it wakes the
// wait that follows. An expired timer comes before the posted messages on
// the timers' turn.
template <typename Wanted, typename TimerOf>
Work lookForWork(ThreadQueue& q, Wanted wanted, TimerOf timerOf, bool sleep) {
  Work w;
  w.found = q.taken.end();
  std::lock_guard<std::mutex> lock(q.mutex);
  q.sleeping = false;
  if (!q.sent.empty()) {
    w.sent = popSent(q);
    return w;
  }
  if (!q.posted.empty()) q.taken.takeAll(q.posted);
  if (q.sinceTimerTurn >= kTimerTurnEvery) {
    q.sinceTimerTurn = 0;
    if ((w.timer = timerOf(w.timerDue))) {
      w.found = q.taken.end();
      return w;
    }
  }
  w.found = std::find_if(q.taken.begin(), q.taken.end(), wanted);
  if (w.found == q.taken.end()) {
    w.timer = timerOf(w.timerDue);
    if (!w.timer && sleep) q.sleeping = true;
  }
  return w;
}

// GetMessage (wait) and PeekMessage (no wait).
BOOL retrieve(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, bool remove, bool wait) {
  ThreadQueue* qp = currentQueue();
  if (!qp || !msg) {
    if (msg) *msg = MSG{0, WM_QUIT, 0, 0, tickMs()};
    return FALSE;
  }
  ThreadQueue& q = *qp;
  const bool all = hwnd == 0 && filterMin == 0 && filterMax == 0;
  bool polled = false;
  for (;;) {
    if (!q.watches.empty() && ++q.sinceFdPoll >= kFdPollEvery) pollEvents(q, 0, 0);
    if (all && !q.taken.empty() && !q.hasSent.load(std::memory_order_relaxed) &&
        (q.timers.empty() || ++q.sinceTimerTurn < kTimerTurnEvery)) {
      *msg = q.taken.front();
      if (remove) q.taken.popFront();
      return TRUE;
    }
    // A pending quit comes before timers, and is not slept on.
    const auto [sent, found, timer, timerDue] = lookForWork(
        q, [&](const MSG& m) { return matches(m, hwnd, filterMin, filterMax); },
        [&](std::int64_t& due) { return q.quitPending ? nullptr : expiredTimer(q, hwnd, filterMin, filterMax, due); },
        wait && !q.quitPending);
    if (sent) {
      runSent(q, sent);
      continue;
    }
    if (found != q.taken.end()) {
      *msg = *found;
      if (remove) q.taken.erase(found);
      ++q.sinceTimerTurn;
      return TRUE;
    }
    if (q.quitPending) {
      *msg = MSG{0, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, tickMs()};
      if (remove) q.quitPending = false;
      return TRUE;
    }
    if (timer) {
      *msg = MSG{timer->hwnd, WM_TIMER, timer->id, 0, tickMs()};
      if (remove) rearm(*timer);
      return TRUE;
    }
    if (!wait) {
      // Ready fds get their turn once; what their callbacks post is seen next.
      if (polled) return FALSE;
      polled = true;
      pollEvents(q, 0, 0);
      continue;
    }
    pollEvents(q, -1, timerDue);
  }
}

// The expired timer, due first, that is not running; `nextDue` gets the
// earliest deadline of those timers (0: none), so a running timer that has
// expired again never keeps the wait from sleeping.
Timer* modalTimer(ThreadQueue& q, std::int64_t& nextDue) {
  nextDue = 0;
  Timer* first = nullptr;
  for (Timer& t : q.timers)
    if (!isTimerRunning(q, t) && (!first || t.dueNs < first->dueNs)) first = &t;
  if (!first) return nullptr;
  if (first->dueNs <= nowNs()) return first;
  nextDue = first->dueNs;
  return nullptr;
}

bool waitServing(const std::function<bool()>& done, DWORD timeoutMs) {
  ThreadQueue* qp = currentQueue();
  if (!qp) return done();
  ThreadQueue& q = *qp;
  const std::int64_t endNs = timeoutMs == INFINITE ? 0 : nowNs() + std::int64_t{timeoutMs} * 1000000;
  for (;;) {
    if (done()) return true;
    if (!q.watches.empty() && ++q.sinceFdPoll >= kFdPollEvery) {
      pollEvents(q, 0, 0);
      continue;
    }
    const auto [sent, found, timer, timerDue] = lookForWork(
        q, [&](const MSG& m) { return m.hwnd != 0 && !isRunning(q, m.hwnd); },
        [&](std::int64_t& due) { return modalTimer(q, due); }, true);
    if (sent) {
      runSent(q, sent);
      continue;
    }
    if (found != q.taken.end()) {
      const MSG m = *found;
      q.taken.erase(found);
      ++q.sinceTimerTurn;
      DispatchMessage(&m);
      continue;
    }
    if (timer) {
      const MSG m{timer->hwnd, WM_TIMER, timer->id, 0, tickMs()};
      rearm(*timer);
      DispatchMessage(&m);
      continue;
    }
    int waitMs = -1;
    if (endNs != 0) {
      const std::int64_t leftNs = endNs - nowNs();
      if (leftNs <= 0) {
        std::lock_guard<std::mutex> lock(q.mutex);
        q.sleeping = false;
        break;
      }
      waitMs = static_cast<int>(std::min<std::int64_t>((leftNs + 999999) / 1000000, 0x7FFFFFFF));
    }
    pollEvents(q, waitMs, timerDue);
  }
  return done();
}

void destroyWindow(ThreadQueue& q, HWND hwnd) {
  auto it = q.windows.find(hwnd);
  it->second.destroying = true;
  WindowProc* proc = it->second.proc;
  proc->windowProc(hwnd, WM_DESTROY, 0, 0);
  proc->windowProc(hwnd, WM_NCDESTROY, 0, 0);
  {
    HandleTables& t = tables();
    std::unique_lock<std::shared_mutex> lock(t.mutex);
    t.windows.erase(hwnd);
  }
  q.windows.erase(hwnd);
  std::erase_if(q.timers, [&](const Timer& tm) { return tm.hwnd == hwnd; });
  q.taken.eraseIf([&](const MSG& m) { return m.hwnd == hwnd; });
  std::vector<std::shared_ptr<SentMessage>> released;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    std::erase_if(q.posted, [&](const MSG& m) { return m.hwnd == hwnd; });
    for (auto s = q.sent.begin(); s != q.sent.end();) {
      if ((*s)->hwnd == hwnd) {
        released.push_back(std::move(*s));
        s = q.sent.erase(s);
      } else {
        ++s;
      }
    }
    q.hasSent.store(!q.sent.empty(), std::memory_order_relaxed);
  }
  for (auto& sm : released) complete(*sm, 0);
  proc->onFinalMessage(hwnd);
}

}  // namespace

void tearDownQueue(ThreadState& state) {
  std::shared_ptr<ThreadQueue> q = std::move(state.queue);
  if (!q) return;
  tQueue = nullptr;
  {
    HandleTables& t = tables();
    std::unique_lock<std::shared_mutex> lock(t.mutex);
    for (const auto& w : q->windows) t.windows.erase(w.first);
    auto it = t.queues.find(q->threadId);
    if (it != t.queues.end() && it->second == q.get()) t.queues.erase(it);
  }
  std::deque<std::shared_ptr<SentMessage>> released;
  {
    std::lock_guard<std::mutex> lock(q->mutex);
    q->closed = true;
    released.swap(q->sent);
    q->hasSent.store(false, std::memory_order_relaxed);
    q->posted.clear();
  }
  q->taken.clear();
  for (auto& sm : released) complete(*sm, 0);
  // The thread is gone, so its window procedures are not called any more.
  q->windows.clear();
  q->timers.clear();
  q->watches.clear();
  std::vector<std::function<void()>> atEnd;
  atEnd.swap(q->atEnd);
  for (auto& fn : atEnd) fn();
}

}  // namespace detail

using detail::ThreadQueue;
using detail::tables;
using detail::tQueue;

HWND CreateWindowEx(HWND parent, WindowProc* proc) {
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ThreadQueue* q = detail::currentQueue();
  if (!q) return 0;
  HWND hwnd;
  {
    detail::HandleTables& t = tables();
    std::unique_lock<std::shared_mutex> lock(t.mutex);
    if (parent != 0 && parent != HWND_MESSAGE && !t.windows.count(parent)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    // Counting up rather than reusing freed numbers keeps a stale handle
    // from naming a new window for a long time.
    do {
      t.lastHandle = t.lastHandle >= detail::kLastHandle ? 1 : t.lastHandle + 1;
    } while (t.windows.count(t.lastHandle));
    hwnd = t.lastHandle;
    t.windows.emplace(hwnd, detail::WindowEntry{q, q->threadId, parent});
  }
  q->windows.emplace(hwnd, detail::LocalWindow{proc});
  const LRESULT created = proc->windowProc(hwnd, WM_CREATE, 0, 0);
  auto it = q->windows.find(hwnd);
  if (created == -1 || it == q->windows.end()) {
    if (it != q->windows.end() && !it->second.destroying) detail::destroyWindow(*q, hwnd);
    return 0;
  }
  return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  ThreadQueue* q = tQueue;
  auto* w = q ? detail::findIn(q->windows, hwnd) : nullptr;
  if (!w || w->destroying) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  detail::destroyWindow(*q, hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  detail::HandleTables& t = tables();
  std::shared_lock<std::shared_mutex> lock(t.mutex);
  return t.windows.count(hwnd) ? TRUE : FALSE;
}

HWND GetParent(HWND hwnd) {
  detail::HandleTables& t = tables();
  std::shared_lock<std::shared_mutex> lock(t.mutex);
  auto it = t.windows.find(hwnd);
  return it == t.windows.end() ? 0 : it->second.parent;
}

DWORD GetWindowThreadProcessId(HWND hwnd) {
  detail::HandleTables& t = tables();
  std::shared_lock<std::shared_mutex> lock(t.mutex);
  auto it = t.windows.find(hwnd);
  return it == t.windows.end() ? 0 : it->second.threadId;
}

HWND SetParent(HWND hwnd, HWND newParent) {
  detail::HandleTables& t = tables();
  std::unique_lock<std::shared_mutex> lock(t.mutex);
  auto it = t.windows.find(hwnd);
  if (it == t.windows.end() || (newParent != 0 && !t.windows.count(newParent))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (it->second.parent == HWND_MESSAGE) return HWND_MESSAGE;
  for (HWND up = newParent; up != 0 && up != HWND_MESSAGE;) {
    if (up == hwnd) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    auto p = t.windows.find(up);
    up = p == t.windows.end() ? 0 : p->second.parent;
  }
  const HWND old = it->second.parent;
  it->second.parent = newParent;
  return old;
}

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  ThreadQueue* q = tQueue;
  auto* w = q ? detail::findIn(q->windows, hwnd) : nullptr;
  return w ? w->proc->defaultProc(hwnd, msg, wParam, lParam) : 0;
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const MSG m{hwnd, msg, wParam, lParam, detail::tickMs()};
  detail::HandleTables& t = tables();
  std::shared_lock<std::shared_mutex> lock(t.mutex);
  auto it = t.windows.find(hwnd);
  if (it == t.windows.end() || !detail::enqueuePosted(*it->second.queue, m)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  const MSG m{0, msg, wParam, lParam, detail::tickMs()};
  detail::HandleTables& t = tables();
  std::shared_lock<std::shared_mutex> lock(t.mutex);
  auto it = t.queues.find(threadId);
  if (it == t.queues.end() || !detail::enqueuePosted(*it->second, m)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  ThreadQueue* self = detail::currentQueue();
  if (!self) return 0;
  if (auto it = self->windows.find(hwnd); it != self->windows.end()) {
    detail::RunningProc running(*self, hwnd, msg, wParam);
    return it->second.proc->windowProc(hwnd, msg, wParam, lParam);
  }

  auto sm = std::make_shared<detail::SentMessage>(
      detail::SentMessage{hwnd, msg, wParam, lParam, self->shared_from_this()});
  {
    detail::HandleTables& t = tables();
    std::shared_lock<std::shared_mutex> lock(t.mutex);
    auto it = t.windows.find(hwnd);
    if (it == t.windows.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    ThreadQueue& target = *it->second.queue;
    bool wake;
    {
      std::lock_guard<std::mutex> qlock(target.mutex);
      if (target.closed) return 0;
      target.sent.push_back(sm);
      target.hasSent.store(true, std::memory_order_relaxed);
      wake = target.sleeping;
      target.sleeping = false;
    }
    if (wake) target.wake();
  }
  // Sends to this thread are served meanwhile: the target may be waiting
  // for us in a send of its own.
  for (;;) {
    std::shared_ptr<detail::SentMessage> incoming;
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->sleeping = false;
      if (sm->done) return sm->result;
      if (!self->sent.empty()) {
        incoming = detail::popSent(*self);
      } else {
        self->sleeping = true;
      }
    }
    if (incoming)
      detail::runSent(*self, incoming);
    else
      detail::pollEvents(*self, -1, 0);
  }
}

bool WaitServing(const std::function<bool()>& done, DWORD timeoutMs) {
  return detail::waitServing(done, timeoutMs);
}

void AtThreadEnd(std::function<void()> fn) {
  ThreadQueue* q = detail::currentQueue();
  if (q && fn) q->atEnd.push_back(std::move(fn));
}

void PostQuitMessage(int exitCode) {
  ThreadQueue* q = detail::currentQueue();
  if (!q) return;
  q->quitPending = true;
  q->quitCode = exitCode;
}

bool QuitWaiting() {
  ThreadQueue* q = tQueue;
  // Asked at every read of a busy thread: the queue is looked through only
  // after a quit was posted, until none is left in it.
  if (!q || !q->quitPosted.load(std::memory_order_relaxed)) return false;
  const auto isQuit = [](const MSG& m) { return m.message == WM_QUIT; };
  if (std::any_of(q->taken.begin(), q->taken.end(), isQuit)) return true;
  std::lock_guard<std::mutex> lock(q->mutex);
  const bool waiting = std::any_of(q->posted.begin(), q->posted.end(), isQuit);
  if (!waiting) q->quitPosted.store(false, std::memory_order_relaxed);
  return waiting;
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!detail::retrieve(msg, hwnd, filterMin, filterMax, true, true)) return FALSE;
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  return detail::retrieve(msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0, false);
}

bool ServingLoopWork() { return detail::tPiecesRunning > 0; }

std::uint64_t DescriptorLooks() { return detail::tLooks; }

LRESULT DispatchMessage(const MSG* msg) {
  ThreadQueue* q = tQueue;
  if (!msg || msg->hwnd == 0 || !q) return 0;
  auto it = q->windows.find(msg->hwnd);
  if (it == q->windows.end()) return 0;
  detail::RunningProc running(*q, msg->hwnd, msg->message, msg->wParam);
  return it->second.proc->windowProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

std::uintptr_t SetTimer(HWND hwnd, std::uintptr_t id, UINT elapseMs) {
  ThreadQueue* q = tQueue;
  if (!q || !q->windows.count(hwnd)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const std::int64_t period = std::int64_t{std::max(elapseMs, detail::kMinTimerMs)} * 1000000;
  const std::int64_t due = detail::nowNs() + period;
  auto it = std::find_if(q->timers.begin(), q->timers.end(),
                         [&](const detail::Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it != q->timers.end())
    *it = detail::Timer{hwnd, id, period, due};
  else
    q->timers.push_back(detail::Timer{hwnd, id, period, due});
  return id ? id : 1;
}

BOOL KillTimer(HWND hwnd, std::uintptr_t id) {
  ThreadQueue* q = tQueue;
  if (!q) return FALSE;
  auto it = std::find_if(q->timers.begin(), q->timers.end(),
                         [&](const detail::Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == q->timers.end()) return FALSE;
  q->timers.erase(it);
  return TRUE;
}

int WatchFd(int fd, std::uint32_t epollEvents, FdCallback onReady) {
  ThreadQueue* q = detail::currentQueue();
  if (!q || !onReady) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  static std::atomic<unsigned> lastId{0};
  const int id = static_cast<int>(lastId.fetch_add(1, std::memory_order_relaxed) % 0x7FFFFFFFu) + 1;
  epoll_event ev{};
  ev.events = epollEvents;
  ev.data.u64 = static_cast<std::uint64_t>(id);
  if (::epoll_ctl(q->epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
    setLastErrorFromErrno();
    return 0;
  }
  q->watches[id] = std::make_shared<detail::Watch>(detail::Watch{fd, std::move(onReady)});
  return id;
}

BOOL ModifyFdWatch(int watchId, std::uint32_t epollEvents) {
  ThreadQueue* q = tQueue;
  auto* watch = q ? detail::findIn(q->watches, watchId) : nullptr;
  if (!watch) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  epoll_event ev{};
  ev.events = epollEvents;
  ev.data.u64 = static_cast<std::uint64_t>(watchId);
  if (::epoll_ctl(q->epollFd, EPOLL_CTL_MOD, (*watch)->fd, &ev) != 0) {
    setLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL UnwatchFd(int watchId) {
  ThreadQueue* q = tQueue;
  auto* watch = q ? detail::findIn(q->watches, watchId) : nullptr;
  if (!watch) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The fd may already be closed, which removed it from the epoll set.
  ::epoll_ctl(q->epollFd, EPOLL_CTL_DEL, (*watch)->fd, nullptr);
  q->watches.erase(watchId);
  return TRUE;
}

}  // namespace ks::win
