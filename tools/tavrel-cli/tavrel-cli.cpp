// tavrel-cli: drives the live-view control Tavrel.Tavrel.1 from JSON lines,
// for people and for tests. It creates the control by ProgID (COM starts
// the server when none runs), acts as the page that hosts it and as a sink
// of its events, and reads one call a line from standard input; every
// call, page call and event is one JSON line on standard output.
#include <log4cplus/initializer.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <limits>
#include <optional>
#include <string>

#include "Dastrel/interfaces/ITavrel.h"
#include "nvrshared/CommandLine.h"
#include "platform/com/activation/Activation.h"
#include "platform/com/Registration.h"
#include "tools/common/ConsoleWarnings.h"
#include "tools/tavrel-cli/LineInput.h"

namespace {

using namespace ks;
using namespace ks::com;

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
    "null. A failure adds the HRESULT's name and, when the control says why, its words:\n"
    "  {\"call\": \"PtzControl\", \"hr\": \"0x80004005\", \"name\": \"E_FAIL\",\n"
    "   \"description\": \"The control's connection to its recorder is not logged in.\", \"result\": null}\n"
    "Events print as they come, with the event object's properties in the order they\n"
    "were set (times as numbers):\n"
    "  {\"page\": \"FunctionName\", \"props\": {...}}     the page function the control called\n"
    "  {\"event\": \"EventCallback\", \"props\": {...}}   the _ITavrelEvents event\n"
    "A line that is not such an array prints {\"error\": \"line N: ...\"} with its own number, and the\n"
    "next line is read. Every line runs in its turn, the next once the call before has answered,\n"
    "whatever the input is and however soon it ends.\n"
    "The control's window is a top-level window the display shows, or the server's snapshot\n"
    "file without a screen (setting ControlSnapshot). Ctrl-C or SIGTERM stop it as the end of\n"
    "the wait does, which it says on standard error. Exit status: 0 when every line's call\n"
    "succeeded; 1 when a line was not a call or its call failed, or the control cannot be made;\n"
    "2 for a usage error.\n"
    "\n"
    "Methods: SetLanguage(Lang), OpenSimpleConsole(RemoteHost, Port, UserName, Password,\n"
    "Channel, Options), OpenControl(Control, RemoteHost, Port, UserName, Password, Options,\n"
    "CallbackFunc, EventOptions), OpenLivePlayer(Control, Player, Channel, x, y, width, height,\n"
    "Options), PtzControl(Control, Channel, Command, Value, dx, dy), DriverControl(Control,\n"
    "Channel, Command, Value), ChannelControl(...same...), ParseScalarTime(year, month, day,\n"
    "hour, minute, second), FormatScalarTime(time), OpenQueryQueue(Control, Query,\n"
    "CallbackFunc, Options), QueryEvent(Query, Cookie, Channel, StartTime, EndTime).\n"
    "The words the Options and EventOptions take (without EventOptions such as\n"
    "\":conn::auth::userlog:\" no event arrives at all), the device commands and the time unit\n"
    "(100 ns since 1601-01-01 UTC) are described in Dastrel/README.md.\n";

}  // namespace

int main(int argc, char** argv) {
  log4cplus::Initializer initializer;
  ks::tools::logWarningsToStderr();

  CLI::App app{kAbout, "tavrel-cli"};
  int waitMs = 0;
  app.add_option("--wait", waitMs,
                 "Keep listening MS milliseconds after the input ends (events still print); by default 0: "
                 "the program ends when its input ends.")
      ->option_text("MS")
      ->check(ks::wholeNumberIn(0, std::numeric_limits<int>::max(), "a whole number of milliseconds"));
  if (std::optional<int> status = ks::parseCommandLine(app, argc, argv)) return *status;

  CoInitialize(nullptr);
  CLSID clsid;
  ComPtr<IDispatch> control;
  HRESULT hr = CLSIDFromProgID(kTavrelProgId, &clsid);
  if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::kIid, control.putVoid());
  if (FAILED(hr)) {
    cli::reportCreateFailure("tavrel-cli", kTavrelProgId, hr, "tavrel -RegServer");
    return 1;
  }
  const int status = cli::driveControl("tavrel-cli", control.get(), waitMs, true);
  control.reset();
  CoUninitialize();
  return status;
}
