// apartmentdemo: the execution model at work. A Primary apartment on the main
// thread and two worker apartments on threads of their own exchange posted
// calls through proxies; a synchronous call returns a result; a 100 ms timer
// fires on Primary; a worker whose thread is protected survives a call that
// raises an assertion; a proxy that outlives its apartment refuses its next
// call; and quitAndWait ends the workers. One line per step, then a summary;
// exit status 0 when everything happened as expected.
#include <log4cplus/consoleappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/base/AssertionException.h"
#include "kscore/execution/Apartment.h"
#include "kscore/execution/CallQueue.h"
#include "nvrshared/CommandLine.h"
#include "platform/msg/Msg.h"

namespace {

using namespace ks;

constexpr win::DWORD kStepWaitMs = 2000;
constexpr std::uint32_t kTimerMs = 100;
constexpr int kTicks = 3;

const auto gStart = std::chrono::steady_clock::now();
std::mutex gPrintMutex;

long long elapsedMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - gStart).count();
}

void say(const char* format, ...) {
  std::lock_guard<std::mutex> lock(gPrintMutex);
  std::printf("[%5lld ms] ", elapsedMs());
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::printf("\n");
  std::fflush(stdout);
}

class FnCall final : public ApartmentCall {
 public:
  explicit FnCall(std::function<void(Apartment&)> fn) : fn_(std::move(fn)) {}
  void execute(Apartment& ap, CallQueue&) override { fn_(ap); }

 private:
  std::function<void(Apartment&)> fn_;
};

std::unique_ptr<ApartmentCall> call(std::function<void(Apartment&)> fn) {
  return std::make_unique<FnCall>(std::move(fn));
}

std::unique_ptr<Apartment> newApartment(const std::string& name) {
  auto config = newApartmentConfigRec();
  config->Name = name;
  return createApartment(std::move(config));
}

// An apartment on a thread of its own; the thread ends when its loop does.
struct Worker {
  std::string name;
  int protectionLevel = 0;
  bool holdFirstBatch = false;  // count the first batch's messages by hand before the loop
  Apartment* ap = nullptr;      // valid until the thread destroys it
  win::DWORD threadId = 0;
  win::HTHREAD handle;
  win::Event ready{true, false};
  win::Event go{true, false};
  int firstBatchMessages = 0;

  std::unique_ptr<ApartmentProxy> proxy() { return ap->createProxy(ap->rootCallQueue()); }
  bool ended() const { return win::WaitForSingleObject(handle, 0) == win::WAIT_OBJECT_0; }
};

void workerThread(Worker& w) {
  if (w.protectionLevel) {
    auto rec = newProtectThreadRec();
    rec->Level = w.protectionLevel;
    setThreadProtection(std::move(rec));
  }
  std::unique_ptr<Apartment> ap = newApartment(w.name);
  w.ap = ap.get();
  say("%s: apartment on thread %u%s", w.name.c_str(), win::GetCurrentThreadId(),
      w.protectionLevel ? ", protected" : "");
  w.ready.set();
  if (w.holdFirstBatch) {
    w.go.wait(kStepWaitMs);
    win::MSG m;
    while (win::PeekMessage(&m, 0, 0, 0, win::PM_REMOVE)) {
      if (m.message == KS_WM_DISPATCH) ++w.firstBatchMessages;
      win::DispatchMessage(&m);
    }
  }
  try {
    ap->run();
  } catch (const AssertionException& e) {
    say("%s: loop ended by %s", w.name.c_str(), assertionText(e).c_str());
  }
  say("%s: loop returned, apartment goes", w.name.c_str());
  ap.reset();
  setThreadProtection(nullptr);
}

void start(Worker& w) {
  w.threadId = win::StartThread([&w] { workerThread(w); }, &w.handle);
  w.ready.wait(win::INFINITE);
}

// Runs Primary's loop until a call or timer deactivates it; a watchdog keeps
// a failed step from hanging the demo. False when the watchdog had to act.
bool runPrimary(Apartment& primary) {
  struct Watchdog : KsTimerCallback {
    explicit Watchdog(Apartment& a) : ap(a) {}
    void onTimer(KsTimer& t) override {
      t.stop();
      fired = true;
      ap.deactivate();
    }
    Apartment& ap;
    bool fired = false;
  } watchdog(primary);
  auto timer = primary.createTimer();
  timer->start(&watchdog, kStepWaitMs);
  primary.run();
  return !watchdog.fired;
}

class TickCounter : public KsTimerCallback {
 public:
  explicit TickCounter(Apartment& ap) : ap_(ap) {}
  void onTimer(KsTimer& timer) override {
    ++ticks;
    say("Primary: timer tick %d", ticks);
    if (ticks == kTicks) {
      timer.stop();
      ap_.deactivate();
    }
  }
  int ticks = 0;

 private:
  Apartment& ap_;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Apartments on threads of their own exchange calls through proxies; status 0 when all went as "
               "expected.",
               "apartmentdemo"};
  if (std::optional<int> status = ks::parseCommandLine(app, argc, argv)) return *status;
  log4cplus::Initializer initializer;
  log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(false, true));
  console->setLayout(std::make_unique<log4cplus::PatternLayout>("          %-5p %c - %m%n"));
  log4cplus::Logger root = log4cplus::Logger::getRoot();
  root.addAppender(console);
  root.setLogLevel(log4cplus::INFO_LOG_LEVEL);

  std::unique_ptr<Apartment> primary = newApartment("Primary");
  say("Primary: apartment on the main thread %u", win::GetCurrentThreadId());
  Worker a, b;
  a.name = "Worker-A";
  a.protectionLevel = 1;
  b.name = "Worker-B";
  b.holdFirstBatch = true;
  start(a);
  start(b);
  std::unique_ptr<ApartmentProxy> toA = a.proxy(), toB = b.proxy();

  // 1. Three posts before Worker-B's loop runs share one batch message.
  std::vector<int> order;  // Worker-B's thread only, until step 1 has finished
  win::Event batchDone(true, false);
  for (int i = 1; i <= 3; ++i)
    toB->postCall(call([&order, &batchDone, i](Apartment&) {
      order.push_back(i);
      if (i == 3) batchDone.set();
    }));
  b.go.set();
  const bool batchOk = batchDone.wait(kStepWaitMs) == win::WAIT_OBJECT_0 && b.firstBatchMessages == 1 &&
                       order == std::vector<int>{1, 2, 3};
  say("step 1: 3 calls posted to Worker-B arrived in %d WM_USER+30 (%u) message, run in order %d %d %d: %s",
      b.firstBatchMessages, KS_WM_DISPATCH, order.size() > 0 ? order[0] : 0, order.size() > 1 ? order[1] : 0,
      order.size() > 2 ? order[2] : 0, batchOk ? "OK" : "FAILED");

  // 2. Primary -> Worker-A -> Worker-B -> Primary, each hop a posted call
  // through a proxy made on the thread that uses it.
  int relayed = 0;  // Primary's thread only
  Apartment& primaryAp = *primary;
  Apartment& bAp = *b.ap;
  toA->postCall(call([&](Apartment&) {
    auto aToB = bAp.createProxy(bAp.rootCallQueue());
    for (int i = 1; i <= 3; ++i) {
      say("Worker-A: posts relay %d to Worker-B", i);
      aToB->postCall(call([&, i](Apartment&) {
        auto bToPrimary = primaryAp.createProxy(primaryAp.rootCallQueue());
        say("Worker-B: relay %d arrives, posts it on to Primary", i);
        bToPrimary->postCall(call([&, i](Apartment& p) {
          say("Primary: relay %d arrives", i);
          if (++relayed == 3) p.deactivate();
        }));
      }));
    }
  }));
  const bool relayOk = runPrimary(*primary) && relayed == 3;
  say("step 2: %d calls relayed Primary -> Worker-A -> Worker-B -> Primary: %s", relayed, relayOk ? "OK" : "FAILED");

  // 3. A synchronous call waits for its result.
  int product = 0;
  win::DWORD ranOn = 0;
  toB->sendCall(call([&](Apartment&) {
    product = 6 * 7;
    ranOn = win::GetCurrentThreadId();
  }));
  const bool sendOk = product == 42 && ranOn == b.threadId;
  say("step 3: sendCall to Worker-B returned 6*7 = %d, computed on thread %u: %s", product, ranOn,
      sendOk ? "OK" : "FAILED");

  // 4. A 100 ms timer on Primary.
  TickCounter ticks(*primary);
  auto timer = primary->createTimer();
  const long long timerStart = elapsedMs();
  const bool timerStarted = timer->start(&ticks, kTimerMs) != 0;
  const bool timerOk = timerStarted && runPrimary(*primary) && ticks.ticks == kTicks;
  say("step 4: the %u ms timer fired %d times in %lld ms, then stopped: %s", kTimerMs, ticks.ticks,
      elapsedMs() - timerStart, timerOk ? "OK" : "FAILED");

  // 5. Worker-A's protected loop logs a failing call and goes on.
  win::Event survived(true, false);
  toA->postCall(call([](Apartment&) { KS_FAIL("demo: a call that fails"); }));
  toA->postCall(call([&](Apartment&) {
    say("Worker-A: the call after the failing one runs");
    survived.set();
  }));
  const bool protectOk = survived.wait(kStepWaitMs) == win::WAIT_OBJECT_0 && !a.ended();
  say("step 5: Worker-A survived an assertion in its protected loop: %s", protectOk ? "OK" : "FAILED");

  // 6. A proxy that outlives its apartment refuses.
  Worker c;
  c.name = "Short-lived";
  start(c);
  auto toC = c.proxy();
  toC->quitAndWait(10000);
  std::string refusal = "<none>";
  try {
    toC->postCall(call([](Apartment&) {}));
  } catch (const AssertionException& e) {
    refusal = e.info().text;
  }
  const bool refusalOk = c.ended() && refusal == "ap && \"Reference to a deleted apartment is not allowed\"";
  say("step 6: a proxy of the ended Short-lived apartment refused with: %s: %s", refusal.c_str(),
      refusalOk ? "OK" : "FAILED");

  // 7. quitAndWait ends the workers' loops and waits for their threads.
  toA->quitAndWait(10000);
  toB->quitAndWait(10000);
  const bool endOk = a.ended() && b.ended();
  say("step 7: quitAndWait(10000): Worker-A %s, Worker-B %s: %s", a.ended() ? "ended" : "still running",
      b.ended() ? "ended" : "still running", endOk ? "OK" : "FAILED");

  if (!endOk) {
    // The workers' threads still use what lives in this frame.
    std::fflush(stdout);
    std::_Exit(1);
  }
  const bool ok = batchOk && relayOk && sendOk && timerOk && protectOk && refusalOk && endOk;
  say("summary: batch %s, relay %s, sendCall %s, timer %s, protection %s, dead-apartment proxy %s, "
      "workers ended %s: %s",
      batchOk ? "ok" : "failed", relayOk ? "ok" : "failed", sendOk ? "ok" : "failed", timerOk ? "ok" : "failed",
      protectOk ? "ok" : "failed", refusalOk ? "ok" : "failed", endOk ? "ok" : "failed", ok ? "OK" : "FAILED");
  toA.reset();
  toB.reset();
  toC.reset();
  timer.reset();
  primary.reset();
  return ok ? 0 : 1;
}
