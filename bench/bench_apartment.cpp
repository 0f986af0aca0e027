// Calls handed from one producer thread to an apartment thread: through an
// ApartmentProxy on the apartment's root queue and, as the baseline, through
// a bare mutex, condition variable and deque. Both hand over the same heap
// allocated call objects and run the same work on the consumer, so the
// difference is the hand-over. Each iteration posts a batch and waits until
// the consumer has run all of it; with a batch of 1 the figures show the
// latency of a lone call, with larger batches the streaming rate.
//
// Counters: calls_per_s, and p50_us / p99_us from post to execution.
#include <benchmark/benchmark.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "kscore/execution/Apartment.h"
#include "kscore/execution/CallQueue.h"
#include "kscore/KsCoreProtocols.gen.h"
#include "platform/msg/Msg.h"

namespace {

using namespace ks;

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Consumer-side record of delivered calls; written only by the consumer
// between the producer's waits.
class Sink {
 public:
  Sink() : samples_(kSamples) {}
  void expect(std::int64_t n) { remaining_ = n; }
  void deliver(std::int64_t postedNs) {
    samples_[next_++ % kSamples] = nowNs() - postedNs;
    if (--remaining_ == 0) done.set();
  }
  // Percentiles of the retained samples, in microseconds.
  void report(benchmark::State& state) {
    std::vector<std::int64_t> s(samples_.begin(), samples_.begin() + std::min<std::size_t>(next_, kSamples));
    if (s.empty()) return;
    auto pct = [&](double p) {
      auto it = s.begin() + static_cast<std::ptrdiff_t>(p * static_cast<double>(s.size() - 1));
      std::nth_element(s.begin(), it, s.end());
      return static_cast<double>(*it) / 1000.0;
    };
    state.counters["p50_us"] = pct(0.50);
    state.counters["p99_us"] = pct(0.99);
  }
  win::Event done{false, false};

 private:
  static constexpr std::size_t kSamples = std::size_t{1} << 20;
  std::vector<std::int64_t> samples_;
  std::size_t next_ = 0;
  std::int64_t remaining_ = 0;
};

class BenchCall final : public ApartmentCall {
 public:
  BenchCall(Sink& sink, std::int64_t postedNs) : sink_(sink), postedNs_(postedNs) {}
  void execute(Apartment&, CallQueue&) override { deliver(); }
  void deliver() { sink_.deliver(postedNs_); }

 private:
  Sink& sink_;
  std::int64_t postedNs_;
};

void finish(benchmark::State& state, Sink& sink, std::int64_t batch) {
  const auto calls = static_cast<double>(state.iterations() * batch);
  state.SetItemsProcessed(state.iterations() * batch);
  state.counters["calls_per_s"] = benchmark::Counter(calls, benchmark::Counter::kIsRate);
  sink.report(state);
}

void BM_ProxyPostCall(benchmark::State& state) {
  const std::int64_t batch = state.range(0);
  Sink sink;
  Apartment* target = nullptr;
  win::Event ready(true, false);
  win::StartThread([&] {
    auto config = newApartmentConfigRec();
    config->Name = "Consumer";
    std::unique_ptr<Apartment> ap = createApartment(std::move(config));
    target = ap.get();
    ready.set();
    ap->run();
  });
  ready.wait(win::INFINITE);
  std::unique_ptr<ApartmentProxy> proxy = target->createProxy(target->rootCallQueue());
  for (auto _ : state) {
    sink.expect(batch);
    for (std::int64_t i = 0; i < batch; ++i) proxy->postCall(std::make_unique<BenchCall>(sink, nowNs()));
    sink.done.wait(win::INFINITE);
  }
  proxy->quitAndWait(10000);
  finish(state, sink, batch);
}
BENCHMARK(BM_ProxyPostCall)->Arg(1)->Arg(1000)->UseRealTime()->MinTime(1.0);

// The baseline: the least a hand-over of owned calls between two threads can do.
class BareQueue {
 public:
  void push(std::unique_ptr<BenchCall> call) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.push_back(std::move(call));
    }
    cv_.notify_one();
  }
  // Null asks the consumer to stop.
  std::unique_ptr<BenchCall> pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return !items_.empty(); });
    std::unique_ptr<BenchCall> call = std::move(items_.front());
    items_.pop_front();
    return call;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<BenchCall>> items_;
};

void BM_BareQueuePostCall(benchmark::State& state) {
  const std::int64_t batch = state.range(0);
  Sink sink;
  BareQueue queue;
  win::HTHREAD consumer;
  win::StartThread([&] {
    while (std::unique_ptr<BenchCall> call = queue.pop()) call->deliver();
  }, &consumer);
  for (auto _ : state) {
    sink.expect(batch);
    for (std::int64_t i = 0; i < batch; ++i) queue.push(std::make_unique<BenchCall>(sink, nowNs()));
    sink.done.wait(win::INFINITE);
  }
  queue.push(nullptr);
  win::WaitForSingleObject(consumer, win::INFINITE);
  finish(state, sink, batch);
}
BENCHMARK(BM_BareQueuePostCall)->Arg(1)->Arg(1000)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  log4cplus::Initializer initializer;
  // The apartments log at INFO; keep the benchmark's output to its table.
  log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
