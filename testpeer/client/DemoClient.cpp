#include "testpeer/client/DemoClient.h"

#include <csignal>
#include <cstdio>
#include <iomanip>
#include <map>
#include <ostream>
#include <sstream>

#include "kscore/execution/Apartment.h"
#include "kscore/base/AssertionException.h"
#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/base/ProcessContext.h"
#include "testpeer/client/ControlProbe.h"
#include "testpeer/client/StreamProbe.h"
#include "testpeer/recorder/RecorderSettings.h"

namespace ks::peer {
namespace {

std::atomic<bool> g_interrupted{false};
extern "C" void onDemoSignal(int) { g_interrupted = true; }

struct DemoOptions {
  int port = 3557;
  int channels = 4;
  double seconds = 5;
  std::string user, password;
};

std::string usage() {
  return "Usage: zur-demo-client [--port N] [--channels N] [--seconds S (0: until Ctrl-C)]\n"
         "                       [--user NAME] [--password TEXT]\n"
         "User and password default to the settings RecorderUser and RecorderPassword,\n"
         "the handshake text to the setting HandshakeText.\n";
}

// The once-a-second report and the end of the run.
class Reporter final : public KsTimerCallback {
 public:
  Reporter(std::ostream& out, ControlProbe& control, std::vector<std::unique_ptr<StreamProbe>>& streams,
           double seconds)
      : out_(out), control_(control), streams_(streams), seconds_(seconds) {
    last_.resize(streams.size());
  }
  void addEvent(int channel, const std::string& what) { pending_[channel].push_back(what); }
  void onTimer(KsTimer&) override {
    ++ticks_;
    out_ << "-- " << ticks_ << " s" << (control_.granted ? "" : " (not logged in)") << "\n";
    for (std::size_t i = 0; i < streams_.size(); ++i) {
      const StreamProbe& s = *streams_[i];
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
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help") {
      out << usage();
      return 0;
    }
    if (i + 1 >= args.size()) {
      std::fprintf(stderr, "zur-demo-client: bad argument %s\n%s", a.c_str(), usage().c_str());
      return 2;
    }
    const std::string v = args[++i];
    if (a == "--port") o.port = std::atoi(v.c_str());
    else if (a == "--channels") o.channels = std::atoi(v.c_str());
    else if (a == "--seconds") o.seconds = std::atof(v.c_str());
    else if (a == "--user") o.user = v;
    else if (a == "--password") o.password = v;
    else {
      std::fprintf(stderr, "zur-demo-client: unknown option %s\n%s", a.c_str(), usage().c_str());
      return 2;
    }
  }
  if (o.user.empty()) o.user = Settings::value(settings::kRecorderUser).value_or("");
  if (o.password.empty()) o.password = Settings::value(settings::kRecorderPassword).value_or("");
  const std::optional<std::string> handshake = recorderHandshake();
  if (!handshake || o.port <= 0 || o.channels < 1) {
    std::fprintf(stderr, "zur-demo-client: %s\n", !handshake ? "no handshake text (setting HandshakeText)"
                                                              : "bad port or channel count");
    return 2;
  }

  std::signal(SIGINT, onDemoSignal);
  std::signal(SIGTERM, onDemoSignal);
  int status = 1;
  {
    auto apConfig = newApartmentConfigRec();
    apConfig->Name = "DemoClient";
    std::unique_ptr<Apartment> ap = createApartment(std::move(apConfig));
    {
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
        words >> kind >> channel;
        reporter.addEvent(channel, what);
      };
      control.open(o.port, o.user, o.password);
      std::unique_ptr<KsTimer> timer = ap->createTimer();
      timer->start(&reporter, 1000);
      ap->run();
      timer->stop();
      status = 0;
      for (const auto& s : streams)
        if (s->videoSamples == 0) status = 1;
      out << (status == 0 ? "every channel delivered pictures" : "a channel delivered no pictures") << "\n";
    }
    ap->runUntilIdle();
  }
  dropCurrentThreadContext();
  return status;
}

}  // namespace ks::peer
