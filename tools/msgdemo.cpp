// msgdemo: two threads, each with a message-only window and a 100 ms timer,
// play ping/pong with posted messages; when the rounds are done, A sends a
// message to B whose handler sends one back to A while A waits. The main
// thread then ends both loops with a posted WM_QUIT and waits for the threads
// through the thread registry. Exit status 0 when everything happened as
// expected.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <optional>

#include "nvrshared/CommandLine.h"
#include "platform/msg/Msg.h"

namespace {

using namespace ks::win;

constexpr int kRounds = 5;
constexpr UINT kTimerMs = 100;
constexpr DWORD kEndWaitMs = 2000;
constexpr UINT WM_PING = WM_USER + 1;   // wParam: round
constexpr UINT WM_PONG = WM_USER + 2;   // wParam: round
constexpr UINT WM_ASK = WM_USER + 3;    // sent A -> B; wParam: a number
constexpr UINT WM_ASK_BACK = WM_USER + 4;  // sent B -> A from inside WM_ASK

const auto gStart = std::chrono::steady_clock::now();
std::mutex gPrintMutex;

void say(const char* format, ...) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - gStart).count();
  std::lock_guard<std::mutex> lock(gPrintMutex);
  std::printf("[%5lld ms] ", static_cast<long long>(ms));
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::printf("\n");
  std::fflush(stdout);
}

// One side of the game; lives on its thread's stack, so the other threads read
// its counters only after that thread has ended.
class Player : public WindowProc {
 public:
  Player(const char* name, bool leads) : name_(name), leads_(leads) {}

  LRESULT windowProc(HWND, UINT msg, WPARAM wParam, LPARAM) override {
    switch (msg) {
      case WM_TIMER:
        ++ticks;
        if (leads_ && pingsSent < kRounds && pongsReceived == pingsSent) {
          ++pingsSent;
          say("%s: timer tick %d, posts PING %d", name_, ticks, pingsSent);
          PostMessage(peer, WM_PING, static_cast<WPARAM>(pingsSent), 0);
        } else {
          say("%s: timer tick %d", name_, ticks);
        }
        return 0;
      case WM_PING:
        ++pingsReceived;
        say("%s: got PING %d, posts PONG %d", name_, static_cast<int>(wParam), static_cast<int>(wParam));
        PostMessage(peer, WM_PONG, wParam, 0);
        return 0;
      case WM_PONG:
        ++pongsReceived;
        say("%s: got PONG %d", name_, static_cast<int>(wParam));
        if (pongsReceived == kRounds) {
          say("%s: sends ASK 20 to the other thread and waits", name_);
          sendResult = SendMessage(peer, WM_ASK, 20, 0);
          say("%s: ASK returned %ld", name_, static_cast<long>(sendResult));
          roundsDone->set();
        }
        return 0;
      case WM_ASK: {
        say("%s: handles ASK %d on its own thread; sends ASK_BACK back", name_, static_cast<int>(wParam));
        sendResult = SendMessage(peer, WM_ASK_BACK, wParam + 1, 0);
        say("%s: ASK_BACK returned %ld", name_, static_cast<long>(sendResult));
        return sendResult + 1;
      }
      case WM_ASK_BACK:
        say("%s: handles ASK_BACK %d while waiting for its own send", name_, static_cast<int>(wParam));
        return static_cast<LRESULT>(wParam) * 2;
      default:
        return 0;
    }
  }

  HWND peer = 0;
  Event* roundsDone = nullptr;
  int ticks = 0, pingsSent = 0, pingsReceived = 0, pongsReceived = 0;
  LRESULT sendResult = 0;

 private:
  const char* name_;
  bool leads_;
};

struct Side {
  Player player;
  HWND hwnd = 0;
  DWORD threadId = 0;
  Event created{true, false};
  Event go{true, false};
  bool ok = true;
};

void runSide(Side& side, const char* name) {
  side.hwnd = CreateWindowEx(HWND_MESSAGE, &side.player);
  if (!side.hwnd || !SetTimer(side.hwnd, 1, kTimerMs)) {
    say("%s: could not create its window or timer", name);
    side.ok = false;
    side.created.set();
    return;
  }
  say("%s: thread %u has window %u with a %u ms timer", name, GetCurrentThreadId(), side.hwnd, kTimerMs);
  side.created.set();
  side.go.wait(INFINITE);
  MSG m;
  while (GetMessage(&m, 0, 0, 0)) DispatchMessage(&m);
  say("%s: got WM_QUIT, destroys its window", name);
  KillTimer(side.hwnd, 1);
  DestroyWindow(side.hwnd);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Two threads play ping/pong with posted and sent messages; status 0 when all went as expected.",
               "msgdemo"};
  if (std::optional<int> status = ks::parseCommandLine(app, argc, argv)) return *status;
  Side a{Player("A", true)}, b{Player("B", false)};
  Event roundsDone(true, false);
  a.player.roundsDone = &roundsDone;

  a.threadId = StartThread([&] { runSide(a, "A"); });
  b.threadId = StartThread([&] { runSide(b, "B"); });
  a.created.wait(INFINITE);
  b.created.wait(INFINITE);
  // Opened now, while the threads surely live, so their end can be awaited.
  HTHREAD threadA = OpenThread(a.threadId), threadB = OpenThread(b.threadId);
  if (!a.ok || !b.ok) return 1;

  a.player.peer = b.hwnd;
  b.player.peer = a.hwnd;
  a.go.set();
  b.go.set();

  const bool finished = roundsDone.wait(kRounds * kTimerMs + 1500) == WAIT_OBJECT_0;
  if (!finished) say("main: the rounds did not finish in time");
  say("main: posts WM_QUIT to both threads");
  PostThreadMessage(a.threadId, WM_QUIT, 0, 0);
  PostThreadMessage(b.threadId, WM_QUIT, 0, 0);
  const DWORD endA = WaitForSingleObject(threadA, kEndWaitMs);
  const DWORD endB = WaitForSingleObject(threadB, kEndWaitMs);
  const bool ended = endA == WAIT_OBJECT_0 && endB == WAIT_OBJECT_0;
  say("main: thread A %s, thread B %s", endA == WAIT_OBJECT_0 ? "ended" : "did not end",
      endB == WAIT_OBJECT_0 ? "ended" : "did not end");
  if (!ended) return 1;  // the players still live on those threads

  // ASK 20 -> ASK_BACK 21 -> 42 -> B returns 43.
  const bool ok = finished && a.player.pingsSent == kRounds && b.player.pingsReceived == kRounds &&
                  a.player.pongsReceived == kRounds && b.player.sendResult == 42 &&
                  a.player.sendResult == 43 && !IsWindow(a.hwnd) && !IsWindow(b.hwnd);
  say("summary: %d pings posted, %d received; %d pongs received; timer ticks A %d, B %d; "
      "send A->B returned %ld, send B->A returned %ld; both threads ended: %s",
      a.player.pingsSent, b.player.pingsReceived, a.player.pongsReceived, a.player.ticks, b.player.ticks,
      static_cast<long>(a.player.sendResult), static_cast<long>(b.player.sendResult), ok ? "OK" : "FAILED");
  return ok ? 0 : 1;
}
