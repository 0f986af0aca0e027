// zur-live: the live-view client on a recorder. It plays a start-up script
// that opens a recorder conversation and a Matrix viewer 3 per channel in
// one top-level window, then runs the message loop until the window is
// closed, Ctrl-C, or the duration ends. Events and status changes go to the
// console as they come. Without a screen the window lives in memory and a
// PNG snapshot of it is written every few seconds.
//
//   zur-live --port N [--host ADDR] [--channels N] [--seconds S]
//            [--snapshot FILE] [--snapshot-every S] [--user NAME]
//
// The password is the setting RecorderPassword (ZUR_RECORDER_PASSWORD), the
// user RecorderUser, unless --user is given; a password is never taken from
// the command line, where other users of the machine could read it.
#include <log4cplus/consoleappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kscore/base/LogText.h"
#include "kscore/base/LogThrottle.h"
#include "kscore/base/ProcessContext.h"
#include "kscore/protocols/QcfBootstrapHandler.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "kscore/protocols/QcfEndpoint.h"
#include "platform/base/WinBase.h"
#include "platform/gfx/display/Display.h"
#include "platform/msg/Msg.h"
#include "qcfloader/apartments/Ldr_ApartmentThread.h"
#include "kscore/settings/Settings.h"
#include "controlcenter/schema/DataEntryRecords.gen.h"
#include "rerevuver/events/Nm_EventContext.h"
#include "rerevuver/events/Nm_EventManager.h"
#include "rerevuver/service/RerEvuverSvc.h"
#include "rerevuver/windows/Nm_GlobalWindowTable.h"

namespace {

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  int channels = 4;
  double seconds = 0;  // 0: until Ctrl-C or the window closes
  std::string snapshot;
  double snapshotEvery = 3;
  std::string user;
  std::string error;
};

const char* kUsage =
    "usage: zur-live --port N [--host ADDR] [--channels N] [--seconds S]\n"
    "                [--snapshot FILE] [--snapshot-every S] [--user NAME]\n"
    "Shows the recorder's first N channels (default 4) in a matrix of viewers.\n"
    "  --seconds S         stop after S seconds (default: on Ctrl-C or when the window closes)\n"
    "  --snapshot FILE     where the snapshot of the viewers goes, PNG or (.ppm) PPM (default without a\n"
    "                      screen: zur-live.png in the temporary folder; on screen: none)\n"
    "  --snapshot-every S  seconds between snapshots (default 3)\n"
    "The account is the settings RecorderUser and RecorderPassword\n"
    "(ZUR_RECORDER_USER, ZUR_RECORDER_PASSWORD); --user replaces the user.\n";

Options parse(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help") {
      o.error = "help";
      return o;
    }
    if (i + 1 >= args.size()) {
      o.error = "missing value for " + a;
      return o;
    }
    const std::string& v = args[++i];
    try {
      std::size_t used = 0;
      if (a == "--host") {
        o.host = v;
      } else if (a == "--user") {
        o.user = v;
      } else if (a == "--snapshot") {
        o.snapshot = v;
      } else if (a == "--port" || a == "--channels") {
        const int n = std::stoi(v, &used);
        if (used != v.size()) throw std::invalid_argument(v);
        (a == "--port" ? o.port : o.channels) = n;
      } else if (a == "--seconds" || a == "--snapshot-every") {
        const double s = std::stod(v, &used);
        if (used != v.size() || s < 0) throw std::invalid_argument(v);
        (a == "--seconds" ? o.seconds : o.snapshotEvery) = s;
      } else {
        o.error = "unknown option: " + a;
        return o;
      }
    } catch (const std::exception&) {
      o.error = "bad value for " + a + ": " + v;
      return o;
    }
  }
  if (o.port <= 0 || o.port > 65535) o.error = "give the recorder's --port";
  if (o.channels < 1 || o.channels > 16) o.error = "--channels takes 1 to 16";
  if (o.snapshotEvery < 0.5) o.snapshotEvery = 0.5;
  return o;
}

// Texts of the viewers' status lines.
constexpr const char* kStatusTexts = R"xml(<ResGroup Prefix="Player.">
    <ResText Rid="VErr:VideoLoss" En="VIDEO LOSS"/>
    <ResText Rid="VErr:Disabled" En="CHANNEL DISABLED"/>
    <ResText Rid="NS:Requesting" En="REQUESTING VIDEO..."/>
    <ResText Rid="NS:ConnectionError" En="CONNECTION ERROR (TRYING...)"/>
    <ResText Rid="NS:Connected" En="CONNECTED"/>
    <ResText Rid="NS:Disconnected" En="CONNECTION RETRYING..."/>
  </ResGroup>
)xml";

constexpr int kCellW = 352;
constexpr int kCellH = 288;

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
    char name[8];
    std::snprintf(name, sizeof name, "S%02d", ch);
    s += std::string("    <NMConversation Name=\"") + name +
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
      : context_(ks::createEventContext()) {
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
    std::string leftOut;
    if (!consoleLines_.admit(&leftOut)) return;
    std::cout << "event: " << ks::logSafe(event->eventName);
    for (const std::string* tag : {&event->tag1, &event->tag2, &event->tag3})
      if (!tag->empty()) std::cout << " | " << ks::logSafe(*tag);
    if (event->dataEntry) {
      std::ostringstream entry;
      entry << *event->dataEntry;
      std::cout << " | " << ks::logSafe(entry.str(), 4 * ks::kLogTextLimit);
    }
    std::cout << leftOut << std::endl;
  }

 private:
  std::unique_ptr<ks::Nm_EventContext> context_;
  ks::LogThrottle consoleLines_{20};
};

class LiveBootstrap final : public ks::QcfBootstrapHandler {
 public:
  LiveBootstrap(const Options& o, const std::string& user, const std::string& password)
      : o_(o), user_(user), password_(password) {}
  void registerServices(ks::QcfLoader& loader) override {
    loader.registerServiceFactory("RerEvuver", std::make_unique<ks::RerEvuverServiceFactory>());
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

 private:
  void run() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point begin = Clock::now();
    Clock::time_point nextShot = begin + std::chrono::milliseconds(static_cast<int>(o_.snapshotEvery * 1000));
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
        std::cout << "zur-live: " << (sig == SIGINT ? "Ctrl-C" : "SIGTERM") << ", stopping" << std::endl;
        quit();
        return;
      }
      place();
      const Clock::time_point now = Clock::now();
      if (o_.seconds > 0 && now - begin >= std::chrono::duration<double>(o_.seconds)) {
        snapshot();
        std::cout << "zur-live: " << o_.seconds << " s are up, stopping" << std::endl;
        quit();
        return;
      }
      if (now >= nextShot) {
        snapshot();
        nextShot = now + std::chrono::milliseconds(static_cast<int>(o_.snapshotEvery * 1000));
      }
    }
  }

  // Whether the display shows the window is known only once it is there.
  void place() {
    if (placed_ || !ks::globalWindow("Main")) return;
    placed_ = true;
    const bool onScreen = ks::win::IsDisplayOnScreen();
    std::cout << "zur-live: " << (onScreen ? "on screen" : "headless") << std::endl;
    // On screen the window is there to look at; snapshots only when asked.
    if (!onScreen && snapshot_.empty()) snapshot_ = (std::filesystem::temp_directory_path() / "zur-live.png").string();
  }

  void snapshot() {
    const ks::win::HWND main = ks::globalWindow("Main");
    if (!main || snapshot_.empty()) return;
    // Written beside, then renamed, so a reader never sees half a file.
    const std::string part = snapshot_ + ".part";
    const bool ppm = snapshot_.size() > 4 && snapshot_.compare(snapshot_.size() - 4, 4, ".ppm") == 0;
    const bool saved = ppm ? ks::win::SaveWindowPpm(main, part) : ks::win::SaveWindowPng(main, part);
    if (saved && std::rename(part.c_str(), snapshot_.c_str()) == 0) {
      if (!said_) std::cout << "zur-live: snapshot of the viewers every " << o_.snapshotEvery << " s in "
                            << snapshot_ << std::endl;
      said_ = true;
    } else {
      std::cout << "zur-live: cannot write the snapshot " << snapshot_ << std::endl;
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
  bool said_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  log4cplus::Initializer initializer;
  Options o = parse(std::vector<std::string>(argv + 1, argv + argc));
  if (!o.error.empty()) {
    if (o.error != "help") std::cerr << "zur-live: " << o.error << "\n";
    std::cerr << kUsage;
    return o.error == "help" ? 0 : 2;
  }

  log4cplus::Logger root = log4cplus::Logger::getRoot();
  root.setLogLevel(log4cplus::INFO_LOG_LEVEL);
  log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(false, true));
  console->setName("Console");
  console->setLayout(std::make_unique<log4cplus::PatternLayout>("%D{%X} %-5p %m%n"));
  root.addAppender(console);

  // Blocked before any thread starts, so that only the supervisor takes them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  std::cout << "zur-live: " << o.channels << " channels of " << o.host << ":" << o.port << std::endl;
  // Without a sound card every audio sample would be refused with a
  // warning; the null output takes them as a device would.
  if (!std::getenv("SDL_AUDIODRIVER") && !std::filesystem::exists("/dev/snd")) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::cout << "zur-live: no sound device, audio goes to a null output" << std::endl;
  }

  const std::string user =
      !o.user.empty() ? o.user : ks::Settings::value({"RecorderUser", "ZUR_RECORDER_USER"}).value_or("");
  const std::string password =
      ks::Settings::value({"RecorderPassword", "ZUR_RECORDER_PASSWORD"}).value_or("");

  // The script goes through a private file: the loader plays files.
  char dirTemplate[] = "/tmp/zur-live.XXXXXX";
  if (!mkdtemp(dirTemplate)) {
    std::cerr << "zur-live: cannot make a temporary folder\n";
    return 1;
  }
  const std::string dir = dirTemplate;
  const std::string script = dir + "/startup.xml";
  {
    std::ofstream out(script);
    out << startupScript(o);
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
  std::cout << "zur-live: stopped (" << result << ")" << std::endl;
  return result;
}
