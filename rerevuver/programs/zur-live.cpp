// zur-live: the live-view client on a recorder. It plays a start-up script
// that opens a recorder conversation and a Matrix viewer 3 per channel in
// one top-level window, then runs the message loop until the window is
// closed, Ctrl-C, or the duration ends. Standard output holds what the
// program tells its user: one line per recorder event, a recorder it cannot
// reach or that refuses the login; the log's warnings and errors go to
// standard error, everything to the log file. Without a screen the window
// lives in memory and a PNG snapshot of it is written every few seconds,
// readable by the user alone.
// A run with --seconds in which a channel never showed a picture ends with
// status 1, naming the channel; so does a run whose --snapshot was never
// written, naming the file and why. A stop the user asks for (Ctrl-C,
// SIGTERM) is no failure: it takes the snapshot first, as the end of
// --seconds does. The log ends with the status and the same words.
//
//   zur-live [--host ADDR] [--port N] [--channels N] [--seconds S]
//            [--snapshot FILE] [--snapshot-every S] [--user NAME]
//            [--log FILE] [--verbose]
//
// The password is the setting RecorderPassword (ZUR_RECORDER_PASSWORD), the
// user RecorderUser, unless --user is given; a password is never taken from
// the command line, where other users of the machine could read it. ADDR
// may be a host name: it is looked up once at the start, and the address
// found is said.
#include <log4cplus/initializer.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "controlcenter/RecorderPort.h"
#include "controlcenter/schema/DataEntryRecords.gen.h"
#include "kscore/logging/LogText.h"
#include "kscore/logging/LogThrottle.h"
#include "kscore/base/ProcessContext.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "kscore/services/QcfBootstrapHandler.h"
#include "kscore/services/QcfEndpoint.h"
#include "kscore/settings/Settings.h"
#include "platform/base/WinBase.h"
#include "platform/files/PrivateFile.h"
#include "platform/gfx/display/Display.h"
#include "platform/net/Net.h"
#include "platform/msg/Msg.h"
#include "qcfloader/apartments/Ldr_ApartmentThread.h"
#include "qcfloader/settings/LoaderSettings.h"
#include "controlcenter/schema/UserlogRecords.gen.h"
#include "nvrshared/CommandLine.h"
#include "nvrshared/ProgramConsole.h"
#include "rerevuver/base/UserNotices.h"
#include "rerevuver/events/Nm_EventContext.h"
#include "rerevuver/events/Nm_EventManager.h"
#include "rerevuver/service/RerEvuverSvc.h"
#include "rerevuver/startup/LiveViewBootstrap.h"
#include "rerevuver/viewers/Nm_MatrixViewer3.h"
#include "rerevuver/windows/Nm_GlobalWindowTable.h"

namespace {

struct Options {
  std::string host = "127.0.0.1";
  int port = ks::kRecorderPort;
  int channels = 4;
  double seconds = 0;  // 0: until Ctrl-C or the window closes
  std::string snapshot;
  double snapshotEvery = 3;
  std::string user;
  std::string logFile = "zur-live.log";
  bool verbose = false;
};

// The options, or the exit status when the program ends at once.
std::optional<int> parse(int argc, char** argv, Options& o) {
  const std::string description =
      "Shows the recorder's first N channels in a matrix of viewers.\n"
      "The account is the settings RecorderUser and RecorderPassword: lines \"RecorderUser=NAME\" and\n"
      "\"RecorderPassword=TEXT\" in " + ks::Settings::userFile() + " (your own file, which\n"
      "no build writes; chmod 600 it), or ZUR_RECORDER_USER and ZUR_RECORDER_PASSWORD; --user replaces\n"
      "the user.";
  CLI::App app{description, "zur-live"};
  app.add_option("--port", o.port, "the recorder's port")->check(CLI::Range(1, 65535))->capture_default_str();
  app.add_option("--host", o.host, "the recorder's IPv4 address or host name")->capture_default_str();
  app.add_option("--channels", o.channels, "how many channels to show, 1 to 16")
      ->check(CLI::Range(1, 16))
      ->capture_default_str();
  app.add_option("--seconds", o.seconds,
                 "stop after S seconds; 0, the default, for no limit: until Ctrl-C or the window closes")
      ->check(ks::secondsFrom(0, "a number of seconds (0: no limit)"));
  app.add_option("--snapshot", o.snapshot,
                 "where the snapshot of the viewers goes, PNG or (.ppm) PPM, readable by you alone (default "
                 "without a screen: zur-live.png in the working folder; on screen: none)");
  app.add_option("--snapshot-every", o.snapshotEvery, "seconds between snapshots, at least 0.5")
      ->check(ks::secondsFrom(0.5, "a number of seconds"))
      ->capture_default_str();
  app.add_option("--user", o.user, "the recorder user, in place of the setting RecorderUser");
  app.add_option("--log", o.logFile,
                 "the log file, which keeps every line (lines alike beyond 20 a second counted, not kept)")
      ->capture_default_str();
  app.add_flag("--verbose", o.verbose, "show the log's INFO lines on the console too");
  app.footer(
      "Exit status: 0; 1 when the recorder's host cannot be found, the log cannot be written, a run\n"
      "with --seconds showed no picture from a channel, or the snapshot --snapshot names was never\n"
      "written (Ctrl-C or SIGTERM write it first); 2 for a usage error; 127 when the start-up script\n"
      "failed.");
  return ks::parseCommandLine(app, argc, argv);
}

// Texts of the viewers' status lines.
constexpr const char* kStatusTexts = R"xml(<ResGroup Prefix="Player.">
    <ResText Rid="VErr:VideoLoss" En="VIDEO LOSS"/>
    <ResText Rid="VErr:Disabled" En="CHANNEL DISABLED"/>
    <ResText Rid="NS:Requesting" En="REQUESTING VIDEO..."/>
    <ResText Rid="NS:ConnectionError" En="LOGIN REFUSED"/>
    <ResText Rid="NS:Connected" En="CONNECTED"/>
    <ResText Rid="NS:Disconnected" En="CONNECTION RETRYING..."/>
    <ResText Rid="NS:NotAvailable" En="CHANNEL NOT AVAILABLE"/>
  </ResGroup>
)xml";

constexpr int kCellW = 352;
constexpr int kCellH = 288;

// The start-up script's viewer of a channel.
std::string viewerName(int channel) {
  char name[16];  // room for any int, so no truncation to reason about
  std::snprintf(name, sizeof name, "S%02d", channel);
  return name;
}

// The start-up script: the service, the recorder and its event manager, the
// matrix of viewers. The account goes in as properties, which the loader
// never logs in the clear.
std::string startupScript(const Options& o) {
  const int columns = o.channels <= 1 ? 1 : o.channels <= 4 ? 2 : o.channels <= 9 ? 3 : 4;
  const int rows = (o.channels + columns - 1) / columns;
  std::string s = "<Conversation>\n";
  s += kStatusTexts;
  s += R"(<DefineMacro Macro="live.main">
  <CreateService Name="Nm1" Class="RerEvuver"/>
  <CreateService Name="Events" Class="LiveEvents"/>
  <OpenShell Name="MainCtrl"><QcfConnectionConfig/><Connect Service="Nm1" Endpoint="Ctrl0"/></OpenShell>
  <Sendto Shell="MainCtrl">
    <NMConversation Name="R01" Type="Open" Class="Recorder">
      <Recorder Address="${RecorderAddress}" Port="${RecorderPort}" UserName="${RecorderUser}" Password="${RecorderPassword}"/>
    </NMConversation>
    <NMConversation Name="Main" Type="Open" Class="Window">
      <Window Width=")" +
       std::to_string(columns * kCellW) + R"(" Height=")" + std::to_string(rows * kCellH) +
       R"(" Options=":global::quit_on_close:"/>
    </NMConversation>
)";
  for (int ch = 1; ch <= o.channels; ++ch) {
    const int col = (ch - 1) % columns, row = (ch - 1) / columns;
    s += "    <NMConversation Name=\"" + viewerName(ch) +
         "\" Type=\"Open\" Class=\"MatrixViewer3\">\n"
         "      <Window Parent=\"Main\" Left=\"" +
         std::to_string(col * kCellW) + "\" Top=\"" + std::to_string(row * kCellH) + "\" Width=\"" +
         std::to_string(kCellW) + "\" Height=\"" + std::to_string(kCellH) +
         "\" Options=\":stretch:\"/>\n"
         "      <Stream Recorder=\"R01\" Channel=\"" +
         std::to_string(ch) + "\"/>\n    </NMConversation>\n";
  }
  s += "  </Sendto>\n  <Activate/>\n</DefineMacro>\n</Conversation>\n";
  return s;
}

// The recorder's events for the console: an event context of the program's
// own with one event manager on the recorder's control connection, made on
// the apartment's thread when the script creates the service "LiveEvents".
class LiveEvents final : public ks::QcfService, public ks::Nm_EventManagerSite {
 public:
  LiveEvents(const Options& o, const std::string& user, const std::string& password)
      : o_(o), user_(user), context_(ks::createEventContext()) {
    ks::Nm_EventManager& manager = context_->createEventManager("Events");
    // Connection and login, user-log entries, device information of the
    // channels shown.
    std::string options = ":conn::auth::userlog:";
    for (int ch = 1; ch <= o.channels; ++ch) options += ":chind=" + std::to_string(ch) + ":";
    manager.setSite(this, options);
    std::unique_ptr<ks::NMRecorderRec> rec = ks::newNMRecorderRec();
    rec->Address = o.host;
    rec->Port = o.port;
    rec->UserName = user;
    rec->Password = password;
    manager.connect(std::move(rec));
  }
  ks::QcfEndpoint* openEndpoint(const std::string&) override { return nullptr; }

  // Every text of an event is the recorder's: escaped and cut, and a
  // recorder that floods events gets a few lines a second on the console.
  void onEvent(std::unique_ptr<ks::Nm_Event> event) override {
    if (event->eventName == "ConnectFailed") return unreachable(event->tag1);
    if (event->eventName == "AccessDenied") return refused();
    // Every retry connects anew: the user hears of the outcome, not of each try.
    if (event->eventName == "Connecting") return;
    if (event->eventName == "Connected") unreachableSaid_ = false;
    if (event->eventName == "UserAuthorized") refusedSaid_ = false;
    std::string leftOut;
    if (!consoleLines_.admit(&leftOut)) return;
    ks::ConsoleLine() << eventLine(*event) << leftOut;
  }

 private:
  // Said once until the recorder is reached; the connection keeps trying.
  void unreachable(const std::string& reason) {
    if (unreachableSaid_) return;
    unreachableSaid_ = true;
    ks::ConsoleLine() << "zur-live: cannot reach the recorder at " << o_.host << ":" << o_.port << ": "
                      << (reason.empty() ? "no answer" : ks::logSafe(reason)) << " (retrying every "
                      << retrySeconds() << " s)";
  }

  void refused() {
    if (refusedSaid_) return;
    refusedSaid_ = true;
    ks::ConsoleLine() << "zur-live: the recorder refused user " << ks::logSafe(user_)
                      << ": check RecorderUser / RecorderPassword (" << ks::Settings::userFile() << ", ZUR_*)";
  }

  // The connection's retry period: the settings the loader's connections
  // read, else their default check period.
  static std::int64_t retrySeconds() {
    std::optional<std::int64_t> ms = ks::Settings::milliseconds(ks::settings::kReconnectMs);
    if (!ms) ms = ks::Settings::milliseconds(ks::settings::kKeepAliveMs);
    return std::max<std::int64_t>(1, (ms ? *ms : 8000) / 1000);
  }

  // "12:00:01 event: Alarm ch 2 Motion detected (Motion)": the time, the
  // kind, the channel and the few fields a user reads.
  static std::string eventLine(const ks::Nm_Event& e) {
    std::string kind = e.eventName, channel, fields;
    if (e.eventName == "SetDeviceInfo" || e.eventName == "ClearDeviceInfo") {
      channel = e.tag1;
      fields = e.tag2 + (e.tag3.empty() ? "" : " = " + e.tag3);
    } else if (e.dataEntry && e.dataEntry->Userlog) {
      const ks::UserlogRec& log = *e.dataEntry->Userlog;
      kind = log.Type.empty() ? "Userlog" : log.Type;
      channel = log.Channel;
      fields = log.Description;
      if (!log.AlarmTypes.empty()) fields += " (" + log.AlarmTypes + ")";
    } else if (e.dataEntry) {
      kind = e.dataEntry->Header ? e.dataEntry->Header->Type : "DataEntry";
      if (e.dataEntry->Header) fields = e.dataEntry->Header->Description;
    } else {
      for (const std::string* tag : {&e.tag1, &e.tag2, &e.tag3})
        if (!tag->empty()) fields += (fields.empty() ? "" : " ") + *tag;
    }
    std::string line = clockNow() + " event: " + ks::logSafe(kind, 40);
    if (!channel.empty()) line += " ch " + ks::logSafe(channel, 16);
    if (!fields.empty()) line += " " + ks::logSafe(fields, 160);
    return line;
  }

  static std::string clockNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
  }

  const Options& o_;
  const std::string user_;
  std::unique_ptr<ks::Nm_EventContext> context_;
  ks::LogThrottle consoleLines_{20};
  bool unreachableSaid_ = false;
  bool refusedSaid_ = false;
};

class LiveBootstrap final : public ks::LiveViewBootstrap {
 public:
  LiveBootstrap(const Options& o, const std::string& user, const std::string& password)
      : o_(o), user_(user), password_(password) {}
  void registerServices(ks::QcfLoader& loader) override {
    ks::LiveViewBootstrap::registerServices(loader);
    loader.registerServiceFactory("LiveEvents", std::make_unique<EventsFactory>(*this));
  }

 private:
  class EventsFactory final : public ks::QcfServiceFactory {
   public:
    explicit EventsFactory(const LiveBootstrap& b) : b_(b) {}
    std::unique_ptr<ks::QcfService> createService(const std::string&, ks::QcfLoader&) override {
      return std::make_unique<LiveEvents>(b_.o_, b_.user_, b_.password_);
    }

   private:
    const LiveBootstrap& b_;
  };

  const Options& o_;
  const std::string user_;
  const std::string password_;
};

// Ends the main loop on Ctrl-C, SIGTERM or the duration, and writes the
// snapshots, from a thread of its own: the signals are blocked everywhere
// else and taken here with sigtimedwait, so nothing runs in a handler.
class Supervisor {
  // How long a stop the user asks for before the viewers' window is there
  // waits for it: the start-up script makes it within a second on a loaded
  // machine.
  static constexpr double kViewersWaitSeconds = 10;

 public:
  Supervisor(const Options& o, ks::win::DWORD mainThread) : o_(o), snapshot_(o.snapshot), main_(mainThread) {}
  ~Supervisor() { stop(); }

  void start() { thread_ = std::thread([this] { run(); }); }
  void stop() {
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    if (thread_.joinable()) thread_.join();
  }

  // After stop: the user named a snapshot file and not one snapshot reached
  // it, so whoever reads it as the run's output would read nothing or an
  // older run's picture. A stop the user asked for is no failure: it takes
  // the snapshot first, and one it could not take, the viewers not being
  // there yet, leaves nothing the user would not expect.
  bool askedSnapshotMissing() const { return !o_.snapshot.empty() && !written_ && (tried_ || !stoppedByUser_); }
  // After stop: the user stopped the run before the viewers were there.
  bool stoppedBeforeTheViewers() const { return stoppedByUser_ && !tried_; }
  // After stop: why the last snapshot could not be written, or empty.
  const std::string& unwrittenBecause() const { return unwrittenBecause_; }

 private:
  void run() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point begin = Clock::now();
    // Seconds since the start, and the times they are held against, in
    // floating point: any interval or duration a user gives holds, however
    // long, without overflowing a count of milliseconds.
    const auto elapsed = [begin] { return std::chrono::duration<double>(Clock::now() - begin).count(); };
    double nextShot = o_.snapshotEvery;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(m_);
        if (done_) return;
      }
      const timespec tick{0, 100 * 1000 * 1000};
      const int sig = sigtimedwait(&set, nullptr, &tick);
      if (sig == SIGINT || sig == SIGTERM) {
        ks::ConsoleLine() << "zur-live: " << (sig == SIGINT ? "Ctrl-C" : "SIGTERM") << ", stopping";
        // As at the end of --seconds: what the viewers show now is the run's
        // picture, however soon the user stopped it. A stop in the first
        // moments waits for the viewers' window, a few seconds at most; a
        // second signal stops at once.
        stoppedByUser_ = true;
        const double waitUntil = elapsed() + kViewersWaitSeconds;
        while (!place() && elapsed() < waitUntil) {
          {
            std::lock_guard<std::mutex> lock(m_);
            if (done_) return;
          }
          const int again = sigtimedwait(&set, nullptr, &tick);
          if (again == SIGINT || again == SIGTERM) break;
        }
        snapshot();
        quit();
        return;
      }
      place();
      const double now = elapsed();
      if (o_.seconds > 0 && now >= o_.seconds) {
        snapshot();
        ks::ConsoleLine() << "zur-live: " << o_.seconds << " s are up, stopping";
        quit();
        return;
      }
      if (now >= nextShot) {
        snapshot();
        nextShot = now + o_.snapshotEvery;
      }
    }
  }

  // Whether the display shows the window is known only once it is there;
  // true once it is.
  bool place() {
    if (placed_ || !ks::globalWindow("Main")) return placed_;
    placed_ = true;
    const bool onScreen = ks::win::IsDisplayOnScreen();
    ks::ConsoleLine() << "zur-live: " << (onScreen ? "on screen" : "headless");
    // On screen the window is there to look at; snapshots only when asked.
    if (!onScreen && snapshot_.empty()) snapshot_ = "zur-live.png";
    return true;
  }

  // The user's cameras are for the user's eyes: the snapshot is written as
  // the control writes its own, often into a folder others share.
  void snapshot() {
    const ks::win::HWND main = ks::globalWindow("Main");
    if (!main || snapshot_.empty()) return;
    tried_ = true;
    const bool ppm = snapshot_.size() > 4 && snapshot_.compare(snapshot_.size() - 4, 4, ".ppm") == 0;
    std::string error;
    if (ks::win::SaveWindowPrivately(main, snapshot_, ppm ? ks::win::PictureFile::kPpm : ks::win::PictureFile::kPng,
                                     &error)) {
      if (!written_)
        ks::ConsoleLine() << "zur-live: snapshot of the viewers every " << o_.snapshotEvery << " s in " << snapshot_;
      written_ = true;
      unwrittenBecause_.clear();
    } else if (error != unwrittenBecause_) {
      // Said once for as long as the reason stays: the snapshot is tried
      // every few seconds, for hours.
      ks::ConsoleLine() << "zur-live: cannot write the snapshot " << snapshot_ << ": " << error;
      unwrittenBecause_ = error;
    }
  }

  void quit() { ks::win::PostThreadMessage(main_, ks::win::WM_QUIT, 0, 0); }

  const Options& o_;
  std::string snapshot_;
  bool placed_ = false;
  const ks::win::DWORD main_;
  std::thread thread_;
  std::mutex m_;
  bool done_ = false;
  bool stoppedByUser_ = false;
  bool tried_ = false;
  bool written_ = false;
  std::string unwrittenBecause_;
};

// Ends the run for its user with `status` and, for a failure, the words
// said on standard error; the log ends with the same, where it would
// otherwise end with whatever a thread said last.
int failed(int status, const std::string& words) {
  ks::ConsoleLine(std::cerr) << "zur-live: " << words;
  ks::logExitStatus("zur-live", status, words, true);
  return status;
}

// SIGINT and SIGTERM are the supervisor's alone (sigtimedwait): blocked
// before any code of the program or of its libraries runs, so that no
// thread ever takes them and one that comes in the first moments waits for
// the supervisor and stops the run as a later one does.
void takeStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void takeStopSignalsAtLoad(int, char**, char**) { takeStopSignals(); }

}  // namespace

// Called by the dynamic loader once it has loaded the program, before the
// constructors of its libraries (log4cplus starts threads in its own) and
// before main: the earliest moment the program's own code can run.
__attribute__((section(".preinit_array"), used)) static void (*zurLiveTakesStopSignals)(int, char**, char**) =
    &takeStopSignalsAtLoad;

int main(int argc, char** argv) {
  // Again, should the loader not have called it.
  takeStopSignals();
  log4cplus::Initializer initializer;
  Options o;
  if (std::optional<int> status = parse(argc, argv, o)) return *status;
  std::string logError;
  if (!ks::setUpProgramLog(o.verbose, o.logFile, &logError)) {
    ks::ConsoleLine(std::cerr) << "zur-live: " << logError;
    return 1;
  }
  // Its console says in its own words that the recorder is out of reach,
  // that it refused the login, and that the run is headless.
  ks::leaveUserNoticesToTheProgram();

  // The socket layer connects to dotted addresses only: a name is looked up
  // here, once, and the user is told which address it gave.
  std::string address, why;
  if (!ks::win::resolveIpv4(o.host, &address, &why))
    return failed(1, "cannot find the recorder's host " + ks::logSafe(o.host) + ": " + why);
  if (address != o.host) {
    ks::ConsoleLine() << "zur-live: " << ks::logSafe(o.host) << " is " << address;
    o.host = address;
  }
  ks::ConsoleLine() << "zur-live: " << o.channels << (o.channels == 1 ? " channel" : " channels") << " of "
                    << o.host << ":" << o.port << "; the full log in " << o.logFile;
  // Without a sound card every audio sample would be refused with a
  // warning; the null output takes them as a device would.
  if (!std::getenv("SDL_AUDIODRIVER") && !std::filesystem::exists("/dev/snd")) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ks::ConsoleLine() << "zur-live: no sound device, audio goes to a null output";
  }

  const std::string user =
      !o.user.empty() ? o.user : ks::Settings::value({"RecorderUser", "ZUR_RECORDER_USER"}).value_or("");
  const std::string password =
      ks::Settings::value({"RecorderPassword", "ZUR_RECORDER_PASSWORD"}).value_or("");

  // The script goes through a private file: the loader plays files.
  char dirTemplate[] = "/tmp/zur-live.XXXXXX";
  if (!mkdtemp(dirTemplate)) return failed(1, std::string("cannot make a temporary folder: ") + std::strerror(errno));
  const std::string dir = dirTemplate;
  const std::string script = dir + "/startup.xml";
  const std::string text = startupScript(o);
  std::string scriptError;
  if (!ks::win::writePrivateFile(
          script, [&](std::FILE* f) { return std::fwrite(text.data(), 1, text.size(), f) == text.size(); },
          scriptError)) {
    std::filesystem::remove_all(dir);
    return failed(1, "cannot write the start-up script " + script + ": " + scriptError);
  }

  LiveBootstrap bootstrap(o, user, password);
  ks::ProcessArgs args;
  args.programName = argv[0];
  args.arguments = {"-d", "RecorderAddress=" + o.host,     "-d", "RecorderPort=" + std::to_string(o.port),
                    "-d", "RecorderUser=" + user,          "-d", "RecorderPassword=" + password,
                    "-p", script,                          "-m", "live.main"};
  args.bootstrapHandler = &bootstrap;

  Supervisor supervisor(o, ks::win::GetCurrentThreadId());
  supervisor.start();
  const int result = ks::runPrimaryApartment(&args);
  supervisor.stop();
  ks::stopRemainingApartments(10000);
  std::filesystem::remove_all(dir);
  // A timed run is a check that the recorder can be watched: one in which a
  // channel never showed a picture failed, whatever else went well.
  std::vector<std::string> failures;
  if (result == 0 && o.seconds > 0) {
    std::string blank;
    for (int ch = 1; ch <= o.channels; ++ch)
      if (!ks::Nm_MatrixViewer3::showedPictures(viewerName(ch))) blank += (blank.empty() ? "" : ", ") + std::to_string(ch);
    if (ks::Nm_MatrixViewer3::picturesShown() == 0)
      failures.push_back("no picture was shown");
    else if (!blank.empty())
      failures.push_back(std::string("no picture from channel") + (blank.find(',') == std::string::npos ? " " : "s ") +
                         blank);
  }
  if (supervisor.stoppedBeforeTheViewers() && !o.snapshot.empty())
    ks::ConsoleLine() << "zur-live: stopped before the viewers were there: no snapshot was taken";
  if (result == 0 && supervisor.askedSnapshotMissing()) {
    std::string line = "the snapshot " + o.snapshot + " was never written";
    if (!supervisor.unwrittenBecause().empty()) line += ": " + supervisor.unwrittenBecause();
    failures.push_back(line);
  }
  if (result != 0)
    failures.push_back("the start-up script failed (" + std::to_string(result) + "); " + o.logFile +
                       " says where and why");
  if (failures.empty()) {
    ks::ConsoleLine() << "zur-live: stopped (0)";
    ks::logExitStatus("zur-live", 0, "", false);
    return 0;
  }
  // Each failure has its line; the log's last line gives them all.
  std::string words;
  for (const std::string& failure : failures) {
    ks::ConsoleLine() << "zur-live: " << failure;
    words += (words.empty() ? "" : "; ") + failure;
  }
  const int status = result != 0 ? result : 1;
  ks::logExitStatus("zur-live", status, words, true);
  return status;
}
