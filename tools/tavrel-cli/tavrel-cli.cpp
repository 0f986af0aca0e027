// tavrel-cli: drives the live-view control Tavrel.Tavrel.1 from JSON lines,
// for people and for tests. It creates the control by ProgID (COM starts
// the server when none runs), acts as the page that hosts it and as a sink
// of its events, and reads one call a line from standard input; every
// call, page call and event is one JSON line on standard output.
#include <log4cplus/initializer.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "Dastrel/interfaces/ITavrel.h"
#include "nvrshared/CommandLine.h"
#include "platform/com/activation/Activation.h"
#include "platform/com/ClientSite.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Registration.h"
#include "platform/msg/Msg.h"
#include "platform/text/Utf.h"
#include "tools/common/ConsoleWarnings.h"
#include "tools/tavrel-cli/CliPage.h"
#include "tools/tavrel-cli/JsonCall.h"

namespace {

using namespace ks;
using namespace ks::com;
using cli::Json;

constexpr win::UINT kReadInput = win::WM_USER + 1;
constexpr std::uintptr_t kWaitTimer = 1;

constexpr const char* kAbout =
    "tavrel-cli: drives the live-view control Tavrel.Tavrel.1 with JSON lines.\n"
    "\n"
    "It creates the control by ProgID (COM starts its server, tavrel, when none runs), hosts\n"
    "it as a page would and connects to its events. Each line of standard input is one call,\n"
    "  [\"Method\", arg, ...]\n"
    "made by name through GetIDsOfNames and Invoke; JSON strings become BSTR, integers I4,\n"
    "other numbers R8 (true and false BOOL, null an empty argument). Each call prints\n"
    "  {\"call\": \"Method\", \"hr\": \"0x00000000\", \"result\": R}\n"
    "with the HRESULT of GetIDsOfNames when the name is unknown, and R a number, a string or\n"
    "null. Events print as they come, with the event object's properties in the order they\n"
    "were set (times as numbers):\n"
    "  {\"page\": \"FunctionName\", \"props\": {...}}     the page function the control called\n"
    "  {\"event\": \"EventCallback\", \"props\": {...}}   the _ITavrelEvents event\n"
    "A line that is not such an array prints {\"error\": ...} and the next line is read.\n"
    "The control's window is a top-level window the display shows, or the server's snapshot\n"
    "file without a screen (setting ControlSnapshot). Exit status: 0, 1 when the control\n"
    "cannot be made, 2 for a usage error.\n"
    "\n"
    "Methods: SetLanguage(Lang), OpenSimpleConsole(RemoteHost, Port, UserName, Password,\n"
    "Channel, Options), OpenControl(Control, RemoteHost, Port, UserName, Password, Options,\n"
    "CallbackFunc, EventOptions), OpenLivePlayer(Control, Player, Channel, x, y, width, height,\n"
    "Options), PtzControl(Control, Channel, Command, Value, dx, dy), DriverControl(Control,\n"
    "Channel, Command, Value), ChannelControl(...same...), ParseScalarTime(year, month, day,\n"
    "hour, minute, second), FormatScalarTime(time), OpenQueryQueue(Control, Query,\n"
    "CallbackFunc, Options), QueryEvent(Query, Cookie, Channel, StartTime, EndTime).\n";

void printLine(const Json& line) {
  std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
}

// Standard input as lines, read on this thread between the messages the
// control sends: watched in the thread's wait, or (a regular file, which
// cannot be watched) read on a message posted to itself. Reading pauses
// while a line's call runs, so calls never nest.
class LineInput final : public win::WindowProc {
 public:
  LineInput(IDispatch* control, int waitMs) : control_(control), waitMs_(waitMs) {
    hwnd_ = win::CreateWindowEx(win::HWND_MESSAGE, this);
    watch_ = win::WatchFd(0, EPOLLIN, [this](std::uint32_t) { readSome(); });
    if (!watch_) win::PostMessage(hwnd_, kReadInput, 0, 0);
  }
  ~LineInput() override {
    if (watch_) win::UnwatchFd(watch_);
    if (hwnd_ && win::IsWindow(hwnd_)) win::DestroyWindow(hwnd_);
  }

  win::LRESULT windowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override {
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

 private:
  void readSome() {
    char buffer[4096];
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      ended();
      return;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    if (watch_) win::ModifyFdWatch(watch_, 0);
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      run(line);
    }
    if (watch_)
      win::ModifyFdWatch(watch_, EPOLLIN);
    else
      win::PostMessage(hwnd_, kReadInput, 0, 0);
  }

  void ended() {
    if (watch_) {
      win::UnwatchFd(watch_);
      watch_ = 0;
    }
    if (!pending_.empty()) {
      std::string last;
      last.swap(pending_);
      run(last);
    }
    if (waitMs_ > 0)
      win::SetTimer(hwnd_, kWaitTimer, static_cast<win::UINT>(waitMs_));
    else
      win::PostQuitMessage(0);
  }

  void run(std::string line) {
    ++lineNumber_;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) return;
    cli::JsonCall call;
    std::string error;
    if (!cli::parseCall(line, &call, &error)) {
      printLine(Json{{"error", "line " + std::to_string(lineNumber_) + ": " + error}});
      return;
    }
    printLine(cli::invokeCall(control_, call));
  }

  IDispatch* control_;
  int waitMs_;
  win::HWND hwnd_ = 0;
  int watch_ = 0;
  std::string pending_;
  int lineNumber_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  log4cplus::Initializer initializer;
  ks::tools::logWarningsToStderr();

  CLI::App app{kAbout, "tavrel-cli"};
  int waitMs = 0;
  app.add_option("--wait", waitMs, "Keep listening MS milliseconds after the input ends (events still print).")
      ->option_text("MS")
      ->check(CLI::NonNegativeNumber);
  if (std::optional<int> status = ks::parseCommandLine(app, argc, argv)) return *status;

  CoInitialize(nullptr);
  CLSID clsid;
  ComPtr<IDispatch> control;
  HRESULT hr = CLSIDFromProgID(kTavrelProgId, &clsid);
  if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::kIid, control.putVoid());
  if (FAILED(hr)) {
    ErrorInfo info;
    GetErrorInfo(&info);
    std::cerr << "tavrel-cli: cannot create " << kTavrelProgId << ": " << hresultName(hr)
              << (info.description.empty() ? "" : " (" + win::utf16ToUtf8(info.description) + ")") << "\n";
    return 1;
  }

  ComPtr<IDispatch> sink = cli::newEventSink();
  ComPtr<IConnectionPointContainer> points;
  ComPtr<IConnectionPoint> events;
  DWORD cookie = 0;
  if (SUCCEEDED(control.as(points)) && SUCCEEDED(points->FindConnectionPoint(kTavrelEventsIid, events.put())))
    events->Advise(sink.get(), &cookie);
  ComPtr<IOleObject> ole;
  if (SUCCEEDED(control.as(ole))) ole->SetClientSite(cli::newPageSite().get());

  {
    LineInput input(control.get(), waitMs);
    win::MSG msg;
    while (win::GetMessage(&msg, 0, 0, 0)) win::DispatchMessage(&msg);
  }

  if (ole) ole->SetClientSite(nullptr);
  if (events && cookie) events->Unadvise(cookie);
  events.reset();
  points.reset();
  ole.reset();
  control.reset();
  CoUninitialize();
  return 0;
}
