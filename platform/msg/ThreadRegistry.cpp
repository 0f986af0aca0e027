// Thread registry, thread start and events of the message layer.
#include <pthread.h>

#include <chrono>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/msg/Msg.h"
#include "platform/msg/ThreadState.h"

namespace ks::win {

void ThreadHandle::signalEnd() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  cv_.notify_all();
}

bool ThreadHandle::ended() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ended_;
}

DWORD ThreadHandle::wait(DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (timeoutMs == INFINITE) {
    cv_.wait(lock, [this] { return ended_; });
    return WAIT_OBJECT_0;
  }
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return ended_; })
             ? WAIT_OBJECT_0
             : WAIT_TIMEOUT;
}

namespace detail {
namespace {

// Thread ids are reused by the kernel, so the map holds the live thread of
// each id; an entry is removed only by the thread it describes.
struct LiveThreads {
  std::mutex mutex;
  std::unordered_map<DWORD, std::shared_ptr<ThreadHandle>> byId;
};

LiveThreads& liveThreads() {
  // Never destroyed: threads may still end while static destructors run.
  static LiveThreads* live = new LiveThreads;
  return *live;
}

thread_local ThreadState* tState = nullptr;
thread_local bool tEnded = false;

pthread_key_t exitKey();

void onThreadExit(void* p) {
  auto* state = static_cast<ThreadState*>(p);
  if (!state->tornDown) {
    state->tornDown = true;
    tEnded = true;
    tState = nullptr;
    tearDownQueue(*state);
    {
      LiveThreads& live = liveThreads();
      std::lock_guard<std::mutex> lock(live.mutex);
      auto it = live.byId.find(state->handle->threadId());
      if (it != live.byId.end() && it->second == state->handle) live.byId.erase(it);
    }
    // The end is signalled in the next round of key destructors, after the
    // per-thread cleanup of every library (the crypto library frees its
    // random generators so): a waiter that then ends the process would
    // otherwise cut that cleanup short and leak it.
    if (pthread_setspecific(exitKey(), state) == 0) return;
  }
  state->handle->signalEnd();
  delete state;
}

// A pthread key rather than a C++ thread_local object: key destructors run
// after every thread_local destructor of the thread, so objects that own
// windows (apartments, thread contexts) can still tear them down properly.
pthread_key_t exitKey() {
  static const pthread_key_t key = [] {
    pthread_key_t k;
    if (pthread_key_create(&k, &onThreadExit) != 0) std::terminate();
    return k;
  }();
  return key;
}

}  // namespace

ThreadState* threadState() {
  if (tState) return tState;
  if (tEnded) return nullptr;
  auto state = std::make_unique<ThreadState>();
  const DWORD tid = GetCurrentThreadId();
  state->handle = std::make_shared<ThreadHandle>(tid);
  if (pthread_setspecific(exitKey(), state.get()) != 0) return nullptr;
  {
    LiveThreads& live = liveThreads();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.byId[tid] = state->handle;
  }
  tState = state.release();
  return tState;
}

}  // namespace detail

HTHREAD OpenThread(DWORD threadId) {
  detail::threadState();
  detail::LiveThreads& live = detail::liveThreads();
  std::lock_guard<std::mutex> lock(live.mutex);
  auto it = live.byId.find(threadId);
  if (it == live.byId.end() || it->second->ended()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return it->second;
}

DWORD WaitForSingleObject(const HTHREAD& thread, DWORD timeoutMs) {
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return thread->wait(timeoutMs);
}

DWORD StartThread(std::function<void()> body, HTHREAD* handle) {
  if (handle) handle->reset();
  struct Started {
    std::mutex mutex;
    std::condition_variable cv;
    bool known = false;
    DWORD threadId = 0;
    HTHREAD handle;
  };
  auto started = std::make_shared<Started>();
  try {
    std::thread([started, body = std::move(body)]() mutable {
      detail::ThreadState* state = detail::threadState();
      {
        std::lock_guard<std::mutex> lock(started->mutex);
        started->known = true;
        started->threadId = GetCurrentThreadId();
        if (state) started->handle = state->handle;
      }
      started->cv.notify_all();
      started.reset();
      if (body) body();
      // The body's captures go before the end is signalled, so a waiter may
      // free what they refer to.
      body = nullptr;
    }).detach();
  } catch (const std::system_error&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  std::unique_lock<std::mutex> lock(started->mutex);
  started->cv.wait(lock, [&] { return started->known; });
  if (handle) *handle = started->handle;
  return started->threadId;
}

struct Event::State {
  std::mutex mutex;
  std::condition_variable cv;
  bool manualReset;
  bool signalled;
};

Event::Event(bool manualReset, bool initialState)
    : state_(std::make_unique<State>()) {
  state_->manualReset = manualReset;
  state_->signalled = initialState;
}

Event::~Event() = default;

void Event::set() {
  // Notify under the lock: a waiter may destroy the event as soon as its
  // wait returns.
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->signalled = true;
  if (state_->manualReset)
    state_->cv.notify_all();
  else
    state_->cv.notify_one();
}

void Event::reset() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->signalled = false;
}

DWORD Event::wait(DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  auto isSet = [this] { return state_->signalled; };
  if (timeoutMs == INFINITE)
    state_->cv.wait(lock, isSet);
  else if (!state_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSet))
    return WAIT_TIMEOUT;
  if (!state_->manualReset) state_->signalled = false;
  return WAIT_OBJECT_0;
}

}  // namespace ks::win
