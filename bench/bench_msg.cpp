// Posted-message throughput from one thread to another: through the message
// layer (PostMessage to a window whose thread runs GetMessage and
// DispatchMessage) and, as the baseline, through a bare mutex, condition
// variable and deque. Each iteration hands over one batch and waits until
// the consumer has taken all of it, so the figure is end to end.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/msg/Msg.h"

namespace {

using namespace ks::win;

constexpr int kBatch = 10000;
constexpr UINT kItem = WM_USER;
constexpr UINT kEndOfBatch = WM_USER + 1;

class Consumer : public WindowProc {
 public:
  LRESULT windowProc(HWND, UINT msg, WPARAM wParam, LPARAM) override {
    if (msg == kItem)
      sum_ += wParam;
    else if (msg == kEndOfBatch)
      batchDone.set();
    return 0;
  }
  Event batchDone{false, false};

 private:
  std::uintptr_t sum_ = 0;
};

void BM_PostMessageAcrossThreads(benchmark::State& state) {
  Consumer consumer;
  Event created(true, false);
  HWND hwnd = 0;
  HTHREAD thread;
  const DWORD tid = StartThread([&] {
    hwnd = CreateWindowEx(HWND_MESSAGE, &consumer);
    created.set();
    MSG m;
    while (GetMessage(&m, 0, 0, 0)) DispatchMessage(&m);
    DestroyWindow(hwnd);
  }, &thread);
  created.wait(INFINITE);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) PostMessage(hwnd, kItem, static_cast<WPARAM>(i), 0);
    PostMessage(hwnd, kEndOfBatch, 0, 0);
    consumer.batchDone.wait(INFINITE);
  }
  PostThreadMessage(tid, WM_QUIT, 0, 0);
  WaitForSingleObject(thread, INFINITE);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PostMessageAcrossThreads)->UseRealTime()->MinTime(1.0);

// The baseline: the least a hand-over between two threads can do.
class BareQueue {
 public:
  void push(const MSG& m) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.push_back(m);
    }
    cv_.notify_one();
  }
  MSG pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return !items_.empty(); });
    MSG m = items_.front();
    items_.pop_front();
    return m;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<MSG> items_;
};

void BM_BareQueueAcrossThreads(benchmark::State& state) {
  BareQueue queue;
  Consumer consumer;
  HTHREAD thread;
  StartThread([&] {
    for (;;) {
      const MSG m = queue.pop();
      if (m.message == WM_QUIT) break;
      consumer.windowProc(m.hwnd, m.message, m.wParam, m.lParam);
    }
  }, &thread);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) queue.push(MSG{1, kItem, static_cast<WPARAM>(i), 0, 0});
    queue.push(MSG{1, kEndOfBatch, 0, 0, 0});
    consumer.batchDone.wait(INFINITE);
  }
  queue.push(MSG{0, WM_QUIT, 0, 0, 0});
  WaitForSingleObject(thread, INFINITE);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BareQueueAcrossThreads)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
