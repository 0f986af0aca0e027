#include "tools/tavrel-cli/LineInput.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <optional>
#include <string_view>
#include <utility>

#include "Dastrel/interfaces/ITavrel.h"
#include "nvrshared/ProgramConsole.h"
#include "platform/com/ClientSite.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/ErrorInfo.h"
#include "platform/msg/StopSignals.h"
#include "platform/text/Utf.h"
#include "tools/tavrel-cli/CliPage.h"

namespace ks::cli {
namespace {

constexpr win::UINT kReadInput = win::WM_USER + 1;
constexpr std::uintptr_t kWaitTimer = 1;

}  // namespace

LineInput::LineInput(com::IDispatch* control, int waitMs) : control_(control), waitMs_(waitMs) {
  hwnd_ = win::CreateWindowEx(win::HWND_MESSAGE, this);
  awaitInput();
}

LineInput::~LineInput() {
  if (watch_) win::UnwatchFd(watch_);
  if (hwnd_ && win::IsWindow(hwnd_)) win::DestroyWindow(hwnd_);
}

win::LRESULT LineInput::windowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
  if (msg == kReadInput) {
    readSome();
    return 0;
  }
  if (msg == win::WM_TIMER && wParam == kWaitTimer) {
    win::KillTimer(hwnd, kWaitTimer);
    win::PostQuitMessage(0);
    return 0;
  }
  if (msg == win::WM_NCDESTROY) hwnd_ = 0;
  return win::DefWindowProc(hwnd, msg, wParam, lParam);
}

void LineInput::awaitInput() {
  if (watchable_) {
    // Readable, ended or hung up: the watch goes at once and the read waits
    // for the thread's own loop, so no wait of a call ever reads or runs.
    watch_ = win::WatchFd(0, EPOLLIN, [this](std::uint32_t) {
      win::UnwatchFd(watch_);
      watch_ = 0;
      win::PostMessage(hwnd_, kReadInput, 0, 0);
    });
    if (watch_) return;
    watchable_ = false;
  }
  win::PostMessage(hwnd_, kReadInput, 0, 0);
}

void LineInput::readSome() {
  char buffer[4096];
  const ssize_t n = ::read(0, buffer, sizeof buffer);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
    awaitInput();
    return;
  }
  if (n <= 0) {
    ended();
    return;
  }
  lines_.append(std::string_view(buffer, static_cast<std::size_t>(n)));
  while (std::optional<std::string> line = lines_.next()) run(std::move(*line));
  awaitInput();
}

void LineInput::ended() {
  if (std::string last = lines_.rest(); !last.empty()) run(std::move(last));
  if (waitMs_ > 0)
    win::SetTimer(hwnd_, kWaitTimer, static_cast<win::UINT>(waitMs_));
  else
    win::PostQuitMessage(0);
}

void LineInput::run(std::string line) {
  ++lineNumber_;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.find_first_not_of(" \t") == std::string::npos) return;
  JsonCall call;
  std::string error;
  if (!parseCall(line, &call, &error)) {
    ++failedLines_;
    printLine(Json{{"error", "line " + std::to_string(lineNumber_) + ": " + error}});
    return;
  }
  const Json outcome = invokeCall(control_, call);
  // A failed call names its HRESULT.
  if (outcome.contains("name")) ++failedLines_;
  printLine(outcome);
}

int driveControl(const char* program, com::IDispatch* control, int waitMs, bool asPage) {
  using namespace com;
  ComPtr<IDispatch> sink = newEventSink();
  ComPtr<IConnectionPointContainer> points;
  ComPtr<IConnectionPoint> events;
  DWORD cookie = 0;
  if (SUCCEEDED(control->QueryInterface(IConnectionPointContainer::kIid, points.putVoid())) &&
      SUCCEEDED(points->FindConnectionPoint(kTavrelEventsIid, events.put())))
    events->Advise(sink.get(), &cookie);
  ComPtr<IOleObject> ole;
  if (asPage && SUCCEEDED(control->QueryInterface(IOleObject::kIid, ole.putVoid())))
    ole->SetClientSite(newPageSite().get());
  int failed = 0;
  {
    // Stopped the way the end of the input and the wait stop it: the
    // control let go of and its server told, never the process killed
    // with the control's calls and events half printed.
    const win::StopSignals stopSignals([program](int sig) {
      ConsoleLine(std::cerr) << program << ": " << (sig == SIGINT ? "Ctrl-C" : "SIGTERM") << ", stopping";
    });
    LineInput input(control, waitMs);
    win::MSG msg;
    while (win::GetMessage(&msg, 0, 0, 0)) win::DispatchMessage(&msg);
    failed = input.failedLines();
  }
  if (ole) ole->SetClientSite(nullptr);
  if (events && cookie) events->Unadvise(cookie);
  return failed == 0 ? 0 : 1;
}

void reportCreateFailure(const char* program, const char* name, com::HRESULT hr, const char* registerCommand) {
  com::ErrorInfo info;
  com::GetErrorInfo(&info);
  std::cerr << program << ": cannot create " << name << ": " << com::hresultName(hr)
            << (info.description.empty() ? "" : " (" + win::utf16ToUtf8(info.description) + ")") << "\n";
  if (hr == com::REGDB_E_CLASSNOTREG)
    std::cerr << program << ": " << name << " is not registered; run " << registerCommand << " first\n";
}

}  // namespace ks::cli
