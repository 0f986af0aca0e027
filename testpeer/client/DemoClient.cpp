/*
 * Runs a command-line client on an apartment of its own. A ControlProbe logs in, its access
 * callback hands the granted key to one StreamProbe per channel, and a timer lets the Reporter
 * print the difference since its last tick. All this happens inside ap->run(), which ends when the
 * Reporter or the link's event callback deactivates the apartment; the exit status then follows
 * from the streams' picture counters.
 */
#include "testpeer/client/DemoClient.h"

#include <csignal>
#include <cstdio>
#include <iomanip>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>

#include "controlcenter/RecorderPort.h"
#include "kscore/execution/Apartment.h"
#include "kscore/base/AssertionException.h"
#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/base/ProcessContext.h"
#include "kscore/protocols/QcfShellEvent.h"
#include "nvrshared/CommandLine.h"
#include "testpeer/client/ControlProbe.h"
#include "testpeer/client/StreamProbe.h"
#include "testpeer/recorder/RecorderSettings.h"

namespace ks::peer {
namespace {

// The signal handler only sets this flag. Reporter::onTimer() polls it, so the run ends at the
// next tick, up to about a second after the signal.
std::atomic<bool> g_interrupted{false};
extern "C" void onDemoSignal(int) { g_interrupted = true; }

struct DemoOptions {
  int port = kRecorderPort;
  int channels = 4;
  double seconds = 5;
  std::string user, password;
};

// The once-a-second report and the end of the run.
class Reporter final : public KsTimerCallback {
 public:
  // Keeps references to its arguments, which must outlive it. last_ gets its size here, so the
  // streams have to be in the vector already; onTimer() indexes both with the same number.
  Reporter(std::ostream& out, ControlProbe& control, std::vector<std::unique_ptr<StreamProbe>>& streams,
           double seconds)
      : out_(out), control_(control), streams_(streams), seconds_(seconds) {
    last_.resize(streams.size());
  }
  // Channels count from 1 here, while streams_ and last_ count from 0. Events of a channel that is
  // not open, such as 0, are kept but not printed.
  void addEvent(int channel, const std::string& what) { pending_[channel].push_back(what); }
  void onTimer(KsTimer&) override {
    ++ticks_;
    out_ << "-- " << ticks_ << " s" << (control_.granted ? "" : " (not logged in)") << "\n";
    for (std::size_t i = 0; i < streams_.size(); ++i) {
      const StreamProbe& s = *streams_[i];
      // The counter runs on for the whole session, so the rate is its growth since the last tick:
      // 75 pictures before and 100 now print as 25 fps, given the timer's 1000 ms.
      const std::int64_t frames = s.videoSamples - last_[i];
      last_[i] = s.videoSamples;
      std::string events;
      for (const std::string& e : pending_[static_cast<int>(i) + 1]) events += (events.empty() ? "" : "; ") + e;
      pending_[static_cast<int>(i) + 1].clear();
      out_ << "channel " << i + 1 << ": " << std::left << std::setw(20)
           << (s.codec.empty() ? "-" : s.codec + (s.audioFormat.empty() ? "" : "+" + s.audioFormat)) << std::right
           << " samples " << std::setw(6) << s.samples << "  bytes " << std::setw(9) << s.bytes << "  fps "
           << std::setw(3) << frames << "  events: " << (events.empty() ? "-" : events) << "\n";
    }
    out_.flush();
    // Ticks are whole seconds, so a limit of 2.5 ends the run at tick 3; a limit of 0 leaves only
    // the signal.
    if (g_interrupted || (seconds_ > 0 && ticks_ >= seconds_)) currentApartment().deactivate();
  }

 private:
  std::ostream& out_;
  ControlProbe& control_;
  std::vector<std::unique_ptr<StreamProbe>>& streams_;
  double seconds_;
  int ticks_ = 0;
  std::vector<std::int64_t> last_;
  std::map<int, std::vector<std::string>> pending_;
};

}  // namespace

int runDemoClient(const std::vector<std::string>& args, std::ostream& out) {
  DemoOptions o;
  CLI::App app{"Logs in to the recorder, opens its channels and reports once a second what arrives.\n"
               "User and password default to the settings RecorderUser and RecorderPassword,\n"
               "the handshake text to the setting HandshakeKey.",
               "zur-demo-client"};
  app.add_option("--port", o.port, "the recorder's port")->check(CLI::Range(1, 65535))->capture_default_str();
  app.add_option("--channels", o.channels, "how many channels to open")->check(CLI::Range(1, 99))->capture_default_str();
  app.add_option("--seconds", o.seconds, "how long to run (0: until Ctrl-C)")
      ->check(secondsFrom(0, "a number of seconds (0: no limit)"))
      ->capture_default_str();
  app.add_option("--user", o.user, "the recorder user, in place of the setting RecorderUser");
  app.add_option("--password", o.password, "the password, in place of the setting RecorderPassword");
  // A value here means the run is over before it began, and it becomes the exit status.
  if (std::optional<int> status = parseCommandLine(app, args, out)) return *status;
  // An option given as an empty text falls back to the setting too. User and password may stay
  // empty, whereas a missing handshake text ends the program below.
  if (o.user.empty()) o.user = Settings::value(settings::kRecorderUser).value_or("");
  if (o.password.empty()) o.password = Settings::value(settings::kRecorderPassword).value_or("");
  const std::optional<std::string> handshake = recorderHandshake();
  if (!handshake) {
    std::fprintf(stderr, "zur-demo-client: no handshake text (setting HandshakeKey)\n");
    return 1;
  }

  std::signal(SIGINT, onDemoSignal);
  std::signal(SIGTERM, onDemoSignal);
  int status = 1;
  {
    auto apConfig = newApartmentConfigRec();
    apConfig->Name = "DemoClient";
    std::unique_ptr<Apartment> ap = createApartment(std::move(apConfig));
    {
      // The probes and the reporter sit in an inner block so that they are destroyed while the
      // apartment still exists; runUntilIdle() after the block then handles what their closing
      // left queued.
      ControlProbe control(*handshake);
      std::vector<std::unique_ptr<StreamProbe>> streams;
      for (int i = 1; i <= o.channels; ++i) streams.push_back(std::make_unique<StreamProbe>("Live" + std::to_string(i)));
      Reporter reporter(out, control, streams, o.seconds);
      control.onAccess = [&](bool granted, const std::string& key) {
        out << (granted ? "logged in as " + o.user : "access denied for " + o.user) << "\n";
        if (!granted) return;
        // Every grant brings a new key: the streams log in again with it.
        for (int i = 1; i <= o.channels; ++i) streams[static_cast<std::size_t>(i - 1)]->openLive(o.port, key, std::to_string(i));
      };
      control.onPushed = [&](const std::string& what) {
        std::istringstream words(what);
        std::string kind;
        int channel = 0;
        // "DeviceInfo 2 dev.status=1" gives channel 2. When the second word is no number the
        // channel is 0, which the report does not print.
        words >> kind >> channel;
        reporter.addEvent(channel, what);
      };
      // A recorder that cannot be reached before any login ends the run at
      // once: the user learns why, not a row of empty reports.
      bool unreachable = false;
      control.link().onEvent = [&](QcfShellEvent& event) {
        // Any UserAccess, a refusal included, counts as having reached the recorder; a socket
        // closed after that does not end the run. The flag keeps the message from being printed
        // twice.
        if (event.type() != kShellSocketClosed || control.accesses > 0 || unreachable) return;
        unreachable = true;
        std::fprintf(stderr, "zur-demo-client: cannot reach the recorder at 127.0.0.1:%d: %s\n", o.port,
                     event.hasText() ? event.text().c_str() : "no answer");
        currentApartment().deactivate();
      };
      control.open(o.port, o.user, o.password);
      std::unique_ptr<KsTimer> timer = ap->createTimer();
      timer->start(&reporter, 1000);
      ap->run();
      timer->stop();
      status = unreachable ? 1 : 0;
      // One channel without a picture is enough for status 1, so a refused login, which opens no
      // stream, fails here as well.
      for (const auto& s : streams)
        if (s->videoSamples == 0) status = 1;
      if (!unreachable)
        out << (status == 0 ? "every channel delivered pictures" : "a channel delivered no pictures") << "\n";
    }
    ap->runUntilIdle();
  }
  // Comes after the block above, when the apartment is already destroyed.
  dropCurrentThreadContext();
  return status;
}

}  // namespace ks::peer
