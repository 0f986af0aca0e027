// mediapeer: both ends of a live media query, as test services run by the
// core's process entry, for the loopback tests of the media protocols.
//
//   mediapeer -d port=N -p media-peer.xml -m media.recorder
//   mediapeer -d port=N -d ep=Live|LiveWrongCookie -p media-peer.xml -m media.client
//
// The recorder logs in "TestUser" with the key in $MEDIAPEER_KEY, answers a
// "Live" MediaQuery with a QueryResult and a Fetch carrying the query's
// cookie with a MediaSegment and 100 MS samples; a Fetch with another cookie
// is refused with a WARN line. The client queries, fetches (with a wrong
// cookie first, for "LiveWrongCookie"), checks every sample body against
// what the recorder sends, and ends the program: 0 when the stream came
// whole, byte-identical and in order.
#include <log4cplus/initializer.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "domainschema/MediaQuery.gen.h"
#include "kscore/execution/Apartment.h"
#include "kscore/logging/KsLog.h"
#include "kscore/services/QcfBootstrapHandler.h"
#include "kscore/services/QcfEndpointBase.h"
#include "kscore/services/QcfLoader.h"
#include "kscore/protocols/XmlShell.h"
#include "nvrshared/CommandLine.h"
#include "nvrshared/TextUtil.h"
#include "qcfloader/entry/ZurProcessMain.h"
#include "platform/text/Utf.h"

namespace ks {
namespace {

constexpr int kSamples = 100;
constexpr std::int64_t kFrameTicks = 400000;  // 25 frames a second
constexpr std::uint32_t kRetryMs = 300;
constexpr std::uint32_t kGiveUpMs = 20000;

constexpr char kScript[] = R"(<Conversation>
  <DefineMacro Macro="media.recorder">
    <CreateService Class="MediaPeer" Name="Peer"/>
    <OpenShell Name="Served"><Connect Service="Peer" Endpoint="Recorder"/></OpenShell>
    <OpenSocketServer Name="MediaServer">
      <ListenTo Port="${port}" Name="Main"/>
      <BindInbound Shell="Served" Pin="Media"/>
    </OpenSocketServer>
    <Activate/>
  </DefineMacro>
  <DefineMacro Macro="media.client">
    <CreateService Class="MediaPeer" Name="Peer"/>
    <OpenShell Name="Stream"><Connect Service="Peer" Endpoint="${ep}"/></OpenShell>
    <OpenSocketServer Name="Pins">
      <BindOutbound Name="Stream" Address="127.0.0.1" Port="${port}" Pin="Media" UserName="TestUser"
                    Password="${env.MEDIAPEER_KEY}"/>
    </OpenSocketServer>
    <Activate/>
  </DefineMacro>
</Conversation>)";

bool gClientFailed = false;

// Sample i's payload: sizes from a few hundred bytes to 30 KB, every byte
// value, and tildes often enough to cross every chunk boundary.
std::string sampleBody(int i) {
  const std::size_t size = 200 + static_cast<std::size_t>(i) * 7919 % 30000;
  std::string body(size, '\0');
  std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(i);
  for (std::size_t k = 0; k < size; ++k) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    body[k] = k % 97 == 0 ? '~' : static_cast<char>(x);
  }
  return body;
}

// Compares every byte whatever the first difference, so the time taken says
// nothing about how much of a guess was right.
bool sameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// An endpoint that speaks the media query protocol on one shell.
class MediaEndpoint : public QcfEndpointCommon, public MediaQueryProtocol {
 public:
  using QcfEndpointCommon::QcfEndpointCommon;
  using QcfEndpointCommon::dispatchPending;
  ~MediaEndpoint() override {
    if (proxy_) detachFromShell(proxy_.get());
  }
  QcfProtocolBase* getProtocolHandler() override { return static_cast<MediaQueryProtocol*>(this); }
  void shellConnect(XmlShell& shell, const std::string& name) override {
    rememberShell(shell, name);
    proxy_ = MediaQueryProtocolImpl::create(&shell, this, name);
    shell.addProtocol(proxy_.get());
  }
  bool dispatchPending(Apartment&, CallQueue&) override { return false; }

 protected:
  MediaQueryProtocol& peer() { return *proxy_; }

 private:
  std::unique_ptr<MediaQueryProtocolImpl> proxy_;
};

class RecorderEndpoint final : public MediaEndpoint {
 public:
  using MediaEndpoint::MediaEndpoint;

  bool handleEvent(QcfShellEvent& event) override {
    if (event.type() != kShellAuthorizing) return false;
    const char* key = std::getenv("MEDIAPEER_KEY");
    auto* creds = dynamic_cast<SS_ConnectionCredsRec*>(event.payload());
    if (!key || !*key || !creds || creds->UserName != "TestUser" || !sameSecret(creds->Password, key))
      event.setText("Incorrect user name or password");
    return true;
  }

  void MediaQuery(std::unique_ptr<MQ_MediaQueryRec> rec) override {
    if (rec->Type != "Live") {
      LOG4CPLUS_WARN(loaderLogger(), "Recorder: query type not served: " << rec->Type);
      return;
    }
    queryId_ = rec->Id;
    cookie_ = rec->Cookie;
    auto result = newMQ_QueryResultRec();
    result->Id = rec->Id;
    result->Type = "Live";
    result->Valid = true;
    peer().QueryResult(std::move(result));
  }

  void Fetch(std::unique_ptr<MQ_FetchRec> rec) override {
    if (queryId_.empty() || rec->Id != queryId_ || !sameSecret(rec->Cookie, cookie_)) {
      LOG4CPLUS_WARN(loaderLogger(), "Fetch refused: wrong cookie for query " << rec->Id);
      return;
    }
    auto seg = newMediaSegmentRec();
    seg->Id = queryId_;
    seg->Codec = "FF_H264";
    seg->VideoInfo.reset(newVideoInfoRec());
    seg->VideoInfo->Width = 704;
    seg->VideoInfo->Height = 480;
    seg->VideoHeader.reset(newVideoHeaderRec());
    seg->VideoHeader->body = std::string("\0\0\0\1gB~", 8);
    peer().MediaSegment(std::move(seg));
    for (int i = 0; i < kSamples; ++i) {
      auto ms = newMediaSampleRec();
      ms->Id = queryId_;
      ms->T = i * kFrameTicks;
      ms->F = i % 10 == 0 ? 0 : 1;
      ms->body.assign(sampleBody(i));
      peer().MediaSample(std::move(ms));
    }
    LOG4CPLUS_INFO(loaderLogger(), "Recorder: served " << kSamples << " samples of query " << queryId_);
  }

 private:
  std::string queryId_;
  std::string cookie_;
};

class ClientEndpoint final : public MediaEndpoint, public KsTimerCallback {
 public:
  ClientEndpoint(QcfServiceBase* service, bool wrongCookieFirst)
      : MediaEndpoint(service), wrongCookieFirst_(wrongCookieFirst) {}

  bool handleEvent(QcfShellEvent& event) override {
    if (event.type() != kShellConnected || queried_) return false;
    queried_ = true;
    giveUp_ = createTimerInCurrentApartment();
    giveUp_->start(this, kGiveUpMs);
    cookie_ = createUuidString();
    auto q = newMQ_MediaQueryRec();
    q->Id = name();
    q->Type = "Live";
    q->Channel = "ch1";
    q->Cookie = cookie_;
    peer().MediaQuery(std::move(q));
    return true;
  }

  void QueryResult(std::unique_ptr<MQ_QueryResultRec>) override {
    if (!wrongCookieFirst_) {
      fetch(cookie_);
      return;
    }
    fetch("not-" + cookie_);
    refused_ = true;
    retry_ = createTimerInCurrentApartment();
    retry_->start(this, kRetryMs);
  }

  void MediaSegment(std::unique_ptr<MediaSegmentRec> rec) override {
    if (refused_) fail("a stream was served for a wrong cookie");
    if (rec->Codec != "FF_H264" || !rec->VideoHeader) fail("the stream header is not the one sent");
    ++segments_;
  }

  void MediaSample(std::unique_ptr<MediaSampleRec> rec) override {
    if (segments_ != 1) fail("a sample came without its stream header");
    if (rec->T != received_ * kFrameTicks) fail("sample " + std::to_string(received_) + " is out of order");
    if (rec->body != sampleBody(received_)) fail("sample " + std::to_string(received_) + " differs");
    if (++received_ < kSamples) return;
    LOG4CPLUS_INFO(loaderLogger(), "Live stream complete: " << received_ << " samples, "
                                   << (gClientFailed ? "with errors" : "byte-identical and in order"));
    currentApartment().deactivate();
  }

  void onTimer(KsTimer& timer) override {
    timer.stop();
    if (&timer == giveUp_.get()) {
      fail("no complete stream within the time limit");
      currentApartment().deactivate();
      return;
    }
    LOG4CPLUS_INFO(loaderLogger(), "Client: nothing was served for the wrong cookie; fetching again");
    refused_ = false;
    fetch(cookie_);
  }

 private:
  void fetch(const std::string& cookie) {
    auto f = newMQ_FetchRec();
    f->Id = name();
    f->Cookie = cookie;
    peer().Fetch(std::move(f));
  }
  void fail(const std::string& what) {
    gClientFailed = true;
    LOG4CPLUS_ERROR(loaderLogger(), "Client: " << what);
  }

  bool wrongCookieFirst_;
  bool queried_ = false;
  bool refused_ = false;  // a wrong cookie was sent and the right one not yet
  std::string cookie_;
  int segments_ = 0;
  int received_ = 0;
  std::unique_ptr<KsTimer> retry_;
  std::unique_ptr<KsTimer> giveUp_;
};

class MediaPeerSvc final : public QcfServiceBase {
 public:
  QcfEndpoint* openEndpoint(const std::string& name) override {
    if (hasPrefix(name, "Recorder"))
      return openTyped("Recorder", name, [this] { return std::make_unique<RecorderEndpoint>(this); });
    if (hasPrefix(name, "Live")) {
      const bool wrong = name == "LiveWrongCookie";
      return openTyped("Live", name, [this, wrong] { return std::make_unique<ClientEndpoint>(this, wrong); });
    }
    undefinedEndpoint();
  }
};

class MediaPeerFactory final : public QcfServiceFactory {
 public:
  std::unique_ptr<QcfService> createService(const std::string&, QcfLoader&) override {
    return std::make_unique<MediaPeerSvc>();
  }
};

class MediaPeerBootstrap final : public QcfBootstrapHandler {
 public:
  void registerServices(QcfLoader& loader) override {
    loader.registerServiceFactory("MediaPeer", std::make_unique<MediaPeerFactory>());
  }
  std::unique_ptr<std::string> loadScriptResource(const std::string& name) override {
    return name == "media-peer.xml" ? std::make_unique<std::string>(kScript) : nullptr;
  }
};

}  // namespace
}  // namespace ks

int main(int argc, char** argv) {
  CLI::App app{"Both ends of a live media query for the loopback tests:\n"
               "  mediapeer -d port=N -p media-peer.xml -m media.recorder\n"
               "  mediapeer -d port=N -d ep=Live|LiveWrongCookie -p media-peer.xml -m media.client",
               "mediapeer"};
  ks::ScriptRunnerSwitches switches;
  ks::addScriptRunnerSwitches(app, switches);
  if (std::optional<int> status = ks::parseCommandLine(app, argc, argv)) return *status;
  log4cplus::Initializer initializer;
  // The entry takes one command line; the arguments here hold no quotes.
  std::string line = "mediapeer qcfmain";
  for (int i = 1; i < argc; ++i) line += std::string(" \"") + argv[i] + "\"";
  ks::MediaPeerBootstrap bootstrap;
  const int rc = ks::zurProcessMain("mediapeer", ks::win::utf8ToUtf16(line), &bootstrap);
  return rc != 0 ? 2 : ks::gClientFailed ? 1 : 0;
}
