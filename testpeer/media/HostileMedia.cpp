#include "testpeer/media/HostileMedia.h"

#include <iterator>
#include <string>
#include <utility>

#include "domainschema/MediaQuery.gen.h"
#include "domainschema/RawVideoFormat.h"
#include "kscore/protocols/XmlShell.h"
#include "qcfloader/socket/Ldr_SocketTransport.h"
#include "testpeer/PeerLog.h"

namespace ks::peer {
namespace {

// What the raw elements leave waiting in the send queue at most: enough to
// keep a fast reader busy for a tick, little enough for the recorder.
constexpr std::size_t kQueuedBytes = 4 << 20;
constexpr std::uint64_t kUnitBytes = 4096;
constexpr std::uint64_t kHugeBodyBytes = 4ull << 30;
constexpr std::uint64_t kHugeAttributeBytes = 200ull << 20;
constexpr std::uint64_t kEscapeAttributeBytes = 16800000;
constexpr int kNestingDepth = 2000;
constexpr int kAudioKind = 50;

// One a second, each impossible in its own way.
constexpr std::pair<std::int32_t, std::int32_t> kAbsurdSizes[] = {
    {0, 0}, {-1, -1}, {2147483647, 2147483647}, {65536, 65536}, {8193, 8193}, {-2147483647 - 1, 1}, {1, 100000000},
};

std::string times(const std::string& unit, std::size_t count) {
  std::string s;
  s.reserve(unit.size() * count);
  for (std::size_t i = 0; i < count; ++i) s += unit;
  return s;
}

// Bytes that hold no tilde, so a binary block carries them unescaped.
std::string filler(std::size_t bytes) { return std::string(bytes, '\xA5'); }

// A fixed pseudo-random sequence, so a garbled picture is the same in
// every run.
std::uint32_t nextRandom(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

}  // namespace

HostileMedia::HostileMedia(HostileAnswer answer, Clock::time_point due, int connection)
    : answer_(answer), due_(due), connection_(connection) {}

void HostileMedia::sendHeader(MediaQueryProtocol& sender, const HeaderMaker& header) {
  std::unique_ptr<MediaSegmentRec> h = header();
  if (!h->VideoInfo) h->VideoInfo.reset(newVideoInfoRec());
  VideoInfoRec& info = *h->VideoInfo;
  switch (answer_) {
    case HostileAnswer::kAbsentSizes:
      // Only the pictures themselves say how large they are.
      h->VideoInfo.reset();
      break;
    case HostileAnswer::kLyingSizes:
      info.Width /= 2;
      info.Height /= 2;
      break;
    case HostileAnswer::kEmptyBodies:
      if (h->VideoHeader) h->VideoHeader->body.clear();
      break;
    case HostileAnswer::kAbsurdSizes: {
      const auto [w, h2] = kAbsurdSizes[headers_ % std::size(kAbsurdSizes)];
      info.Width = w;
      info.Height = h2;
      std::unique_ptr<RawVideoRec> raw = newRawVideoRec();
      raw->Format = rawVideoFormatText(RawVideoFormat::kYUY2);
      raw->Width = w;
      raw->Height = h2;
      h->RawVideo.reset(std::move(raw));
      LOG4CPLUS_INFO(peerLogger(), "c" << connection_ << " hostile: a header of " << w << "x" << h2);
      break;
    }
    default:
      break;
  }
  ++headers_;
  sender.MediaSegment(std::move(h));
}

void HostileMedia::start(Clock::time_point now, XmlShell& shell, MediaQueryProtocol& sender,
                         const HeaderMaker& header) {
  started_ = true;
  LOG4CPLUS_INFO(peerLogger(), "c" << connection_ << " hostile: " << hostileName(answer_));
  const std::string ms = "<MS T='0' F='1'";
  switch (answer_) {
    case HostileAnswer::kHugeBody:
      feed_.emplace(ms + ">~B", filler(kUnitBytes), kHugeBodyBytes / kUnitBytes, "~X</MS>");
      break;
    case HostileAnswer::kHugeAttribute:
      feed_.emplace(ms + " Chunk='", std::string(kUnitBytes, 'a'), kHugeAttributeBytes / kUnitBytes, "'/>");
      break;
    case HostileAnswer::kEscapeAttribute:
      feed_.emplace(ms + " Chunk='", times("~1", kUnitBytes / 2), kEscapeAttributeBytes / kUnitBytes, "'/>");
      break;
    case HostileAnswer::kDeepNesting:
      feed_.emplace(ms + ">", "<DE>", kNestingDepth, times("</DE>", kNestingDepth) + "</MS>");
      break;
    case HostileAnswer::kStall:
      // A key frame cut off in the middle, and then nothing, keep-alive
      // answers included, on a connection that stays open.
      if (QcfTransport* t = shell.connection().transport()) sendRawBytes(*t, "<MS T='0' F='0'>~B" + filler(kUnitBytes));
      shell.connection().control("server:authorized:off");
      stalled_ = true;
      break;
    case HostileAnswer::kLyingSizes:
    case HostileAnswer::kAbsentSizes:
    case HostileAnswer::kEmptyBodies:
    case HostileAnswer::kAbsurdSizes:
      sendHeader(sender, header);
      nextHeader_ = now + std::chrono::seconds(1);
      break;
    default:
      break;
  }
}

bool HostileMedia::shapesFirstHeader(Clock::time_point streamStart) const {
  const bool shapesHeaders = answer_ == HostileAnswer::kLyingSizes || answer_ == HostileAnswer::kAbsentSizes ||
                             answer_ == HostileAnswer::kEmptyBodies || answer_ == HostileAnswer::kAbsurdSizes;
  return shapesHeaders && due_ <= streamStart;
}

bool HostileMedia::tick(Clock::time_point now, XmlShell& shell, MediaQueryProtocol& sender,
                        const HeaderMaker& header) {
  if (now < due_) return true;
  if (!started_) start(now, shell, sender, header);
  if (stalled_) return false;
  if (feed_ && !feed_->done()) {
    QcfTransport* t = shell.connection().transport();
    if (!t) return false;
    if (!feed_->feed(*t, kQueuedBytes)) return false;
    LOG4CPLUS_INFO(peerLogger(), "c" << connection_ << " hostile: " << hostileName(answer_) << " sent whole");
    return false;
  }
  if (answer_ == HostileAnswer::kAbsurdSizes && now >= nextHeader_) {
    sendHeader(sender, header);
    nextHeader_ = now + std::chrono::seconds(1);
  }
  return true;
}

void HostileMedia::shapeSample(MediaSampleRec& sample) {
  if (!started_) return;
  if (answer_ == HostileAnswer::kEmptyBodies) {
    sample.body.clear();
    return;
  }
  if (sample.F == kAudioKind) return;
  const std::uint64_t n = samples_++;
  MediaPayload& body = sample.body;
  if (answer_ == HostileAnswer::kLyingSizes) {
    if (n % 2 == 0)
      body.resize(body.size() / 2);
    else
      body.append(filler(body.size()));
  } else if (answer_ == HostileAnswer::kCorruptVideo && body.size() > 16) {
    // The first bytes stay, so the decoder takes the picture for its own
    // codec; every later byte is garbled now and then, lengths and markers
    // included.
    std::uint32_t state = static_cast<std::uint32_t>(n) * 2654435761u + 1;
    char* b = body.mutableData();
    for (std::size_t i = 16; i < body.size(); i += 1 + nextRandom(state) % 24) b[i] = static_cast<char>(nextRandom(state));
  }
}

}  // namespace ks::peer
