// Protocol calls handed to an endpoint on another apartment through its
// synchronized forwarder, from 1 and from 4 producer threads, beside the same
// records handed over through a bare mutex, condition variable and deque.
// Each iteration posts a batch (shared among the producers) and waits until
// the consumer has taken all of it.
//
// Counters: calls_per_s, and p50_us / p99_us from the call to its delivery.
#include <benchmark/benchmark.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "kscore/execution/Apartment.h"
#include "kscore/KsCoreProtocols.gen.h"
#include "platform/msg/Msg.h"
#include "qcfloader/protocols/LoaderServices.gen.h"

namespace {

using namespace ks;

// Compares two ways of handing records to one consumer thread, with the same producers, stamps and
// accounting for both. runBatch tells the Sink how many records to expect and starts the
// producers, which send stamped records through the forwarder or the deque. The consumer passes
// each record to Sink::deliver, which notes its delay and signals once the batch is complete. The
// batch times add up in the benchmark, and Sink::report turns them and the delays into counters
// after the consumer has ended.
constexpr std::int64_t kBatch = 10000;

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The post time travels in the record itself, as the message.
std::unique_ptr<EchoRec_Impl> stamped() {
  auto rec = newEchoRec();
  char buf[24];
  // to_chars writes no terminating zero, so r.ptr marks the end of the text. A 64-bit value needs
  // at most 20 characters, sign included, and fits the buffer.
  auto r = std::to_chars(buf, buf + sizeof buf, nowNs());
  rec->Message.assign(buf, r.ptr);
  return rec;
}

// Holds no lock: expect runs before a batch's producers start, deliver runs on the single consumer
// thread, and report runs after that thread has ended. A second consumer would need
// synchronization here.
class Sink {
 public:
  void expect(std::int64_t n) {
    remaining_ = n;
  }
  void deliver(const EchoRec& rec) {
    std::int64_t posted = 0;
    std::from_chars(rec.Message.data(), rec.Message.data() + rec.Message.size(), posted);
    // The cap of 1,048,576 samples is reached during the 105th batch. Later calls still count
    // towards the batch but no longer towards the percentiles.
    if (samples_.size() < kSamples) samples_.push_back(nowNs() - posted);
    // Comes last, because the signal lets runBatch return and start the next batch, which
    // overwrites remaining_.
    if (--remaining_ == 0) done.set();
  }
  void report(benchmark::State& state, std::int64_t calls, double seconds) {
    state.counters["calls_per_s"] = static_cast<double>(calls) / seconds;
    if (samples_.empty()) return;
    auto pct = [&](double p) {
      // The index is rounded down: with 10,000 samples p50 reads sorted position 4999 and p99
      // position 9899. nth_element sorts only as far as needed and reorders samples_, which is
      // harmless since arrival order is not used.
      auto it = samples_.begin() + static_cast<std::ptrdiff_t>(p * static_cast<double>(samples_.size() - 1));
      std::nth_element(samples_.begin(), it, samples_.end());
      return static_cast<double>(*it) / 1000.0;
    };
    state.counters["p50_us"] = pct(0.5);
    state.counters["p99_us"] = pct(0.99);
  }
  // Nothing here resets the event between batches, so the wait in runBatch has to consume the
  // signal; otherwise the next batch would seem finished at once.
  win::Event done{false, false};

 private:
  static constexpr std::size_t kSamples = 1u << 20;
  std::vector<std::int64_t> samples_;
  std::int64_t remaining_ = 0;
};

// Runs `produce(p, n)` on `producers` threads, n calls each, and waits for the sink.
template <typename Produce>
double runBatch(int producers, Sink& sink, Produce&& produce) {
  sink.expect(kBatch);
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  // The producer count must divide kBatch: 4 threads post 2500 calls each, but 3 would post 9999
  // in all and the wait below would never end. Starting the threads is part of the measured time.
  for (int p = 0; p < producers; ++p) threads.emplace_back([&, p] { produce(p, kBatch / producers); });
  for (auto& t : threads) t.join();
  // The joins only show that everything was posted; the consumer may still have records to take.
  sink.done.wait(win::INFINITE);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

class Ctrl final : public BasicTestCtrl_Base {
 public:
  Ctrl(QcfServiceBase* svc, Sink* sink) : BasicTestCtrl_Base(svc), sink_(sink) {}
  void Echo(std::unique_ptr<EchoRec> rec) override { sink_->deliver(*rec); }

 private:
  Sink* sink_;
};

// createCtrl makes the Ctrl that BM_SyncForwarder casts its endpoint back to. Service and endpoint
// only borrow the Sink, which must outlive them.
class Svc final : public BasicTestSvc_Base {
 public:
  explicit Svc(Sink* sink) : sink_(sink) {}

 protected:
  std::unique_ptr<BasicTestCtrl_Base> createCtrl() override { return std::make_unique<Ctrl>(this, sink_); }
  std::unique_ptr<BasicTestSvrCtrl_Base> createSvrCtrl() override { return nullptr; }
  std::unique_ptr<BasicTestClientCtrl_Base> createClientCtrl() override { return nullptr; }

 private:
  Sink* sink_;
};

void BM_SyncForwarder(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  Sink sink;
  std::atomic<BasicTestProtocol*> forwarder{nullptr};
  win::HTHREAD handle;
  std::atomic<win::DWORD> tid{0};
  win::StartThread(
      [&] {
        // Apartment, service and endpoint are locals of the consumer thread, so they are created
        // and destroyed on it and live as long as run does.
        auto ap = createApartment(newApartmentConfigRec());
        Svc svc(&sink);
        auto* ep = static_cast<Ctrl*>(svc.openEndpoint("CtrlBench"));
        ep->checkApartmentFacility();
        tid = win::GetCurrentThreadId();
        // Stored after tid, so once the benchmark thread sees a forwarder, the thread id it later
        // posts WM_QUIT to is set as well.
        forwarder = static_cast<BasicTestProtocol*>(ep->getSynchronizedQueue());
        ap->run();
      },
      &handle);
  while (!forwarder) std::this_thread::yield();
  double seconds = 0;
  for (auto _ : state) {
    seconds += runBatch(producers, sink, [&](int, std::int64_t n) {
      for (std::int64_t i = 0; i < n; ++i) forwarder.load()->Echo(stamped());
    });
  }
  win::PostThreadMessage(tid, win::WM_QUIT, 0, 0);
  // The thread must be gone before the samples are read and the Sink leaves scope.
  win::WaitForSingleObject(handle, win::INFINITE);
  sink.report(state, state.iterations() * kBatch, seconds);
}
BENCHMARK(BM_SyncForwarder)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BaselineMutexQueue(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  Sink sink;
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::unique_ptr<EchoRec>> q;
  bool stop = false;
  std::thread consumer([&] {
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      cv.wait(lock, [&] { return stop || !q.empty(); });
      // An empty queue here means stop was set, so records still queued are delivered before the
      // thread ends.
      if (q.empty()) return;
      std::unique_ptr<EchoRec> rec = std::move(q.front());
      q.pop_front();
      // Delivering and freeing the record happen outside the lock, so producers are not held up by
      // them.
      lock.unlock();
      sink.deliver(*rec);
      rec.reset();
      lock.lock();
    }
  });
  double seconds = 0;
  for (auto _ : state) {
    seconds += runBatch(producers, sink, [&](int, std::int64_t n) {
      for (std::int64_t i = 0; i < n; ++i) {
        // Stamped before the lock is taken, so the wait for the mutex counts as part of the delay.
        auto rec = stamped();
        {
          std::lock_guard<std::mutex> lock(m);
          q.push_back(std::move(rec));
        }
        cv.notify_one();
      }
    });
  }
  {
    // Setting stop under the mutex keeps the consumer from missing it between testing its
    // condition and going to sleep.
    std::lock_guard<std::mutex> lock(m);
    stop = true;
  }
  cv.notify_one();
  consumer.join();
  sink.report(state, state.iterations() * kBatch, seconds);
}
BENCHMARK(BM_BaselineMutexQueue)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  log4cplus::Initializer logging;
  log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
