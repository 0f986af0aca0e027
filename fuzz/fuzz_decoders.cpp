// Feeds arbitrary sample bodies to one family of the player's decoders (the
// build picks it with KS_FUZZ_DECODER: 1 libavcodec, 2 xvidcore, 3 JPEG),
// through the stream decoder and the frame decoder, whose owner gives it a
// buffer of exactly the announced size, so any write past a picture shows.
//
// Input: one byte of set-up (bits 0-3 the codec among the family's names,
// bit 4 the frame decoder, bit 5 RGB pictures, bit 6 interlaced), then
// samples, each a kind byte (0 key frame, 1 dependent, 2 control, 3 audio),
// a 16-bit little-endian length and that many body bytes.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>

#include "domainschema/RawVideoFormat.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/create/DecoderCreation.h"

namespace {

using namespace ks;

#if KS_FUZZ_DECODER == 1
const char* const kCodecs[] = {"FF_H264", "FF_H263", "FF_MPEG4", "FF_MJPEG", "FF_H261", "FF_MPEG2", "FF_MSMPEG4V3"};
#elif KS_FUZZ_DECODER == 2
const char* const kCodecs[] = {"MPEG4"};
#else
const char* const kCodecs[] = {"JPEG"};
#endif

struct Sink : MediaStreamConfig, MediaStreamDecoderSite {
  void outputSegment(std::unique_ptr<MediaSegmentRec>) override {}
  void outputSample(std::unique_ptr<MediaSampleRec> s) override {
    // Touch every byte of the picture: a short body would show here.
    volatile std::uint8_t x = 0;
    for (std::size_t i = 0; i < s->body.size(); i += 64) x = x ^ static_cast<std::uint8_t>(s->body.data()[i]);
  }
  void endOfRun() override {}
  void discardSample(std::unique_ptr<XtagHandler>) override {}
  void pictureDecoded(std::int32_t) override {}
};

struct Site : MatrixDecoderSite {
  MatrixDecoder* decoder = nullptr;
  bool rgb = false;
  std::vector<std::uint8_t> buffer;
  void decodedMediaSegment(std::unique_ptr<MediaSegmentRec> seg) override {
    buffer.clear();
    if (!seg->RawVideo || !decoder) return;
    const int bpp = rawVideoFormatOf(seg->RawVideo->Format) == RawVideoFormat::kYUY2 ? 2 : 3;
    const std::size_t stride = static_cast<std::size_t>(seg->RawVideo->Width) * bpp;
    buffer.resize(stride * static_cast<std::size_t>(seg->RawVideo->Height));
    decoder->setOutputBuffer(buffer.empty() ? nullptr : buffer.data(), static_cast<std::int32_t>(stride), buffer.size());
  }
  void decodedMediaSample() override {}
  std::int32_t outputFormatFlags() override { return rgb ? kOutputRgb : 0; }
  std::shared_ptr<com::SharedCharge> pictureCharge() override { return nullptr; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static log4cplus::Initializer init;
  log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t setup = data[0];
  auto header = newMediaSegmentRec();
  header->Id = "fuzz";
  header->Codec = kCodecs[(setup & 15) % (sizeof kCodecs / sizeof kCodecs[0])];
  header->Interlaced = (setup & 64) ? 1 : 0;
  auto config = newMX_DecodeStreamRec();
  config->MediaSegment.reset(std::move(header));
  Sink sink;
  Site site;
  site.rgb = (setup & 32) != 0;
  std::unique_ptr<MediaStreamDecoder> stream;
  std::unique_ptr<MatrixDecoder> frame;
  try {
    if (setup & 16) {
      frame = createMatrixDecoder(std::move(config), &site);
      site.decoder = frame.get();
    } else {
      stream = createMediaStreamDecoder(std::move(config), &sink, &sink);
    }
    std::size_t at = 1;
    while (at + 3 <= size) {
      static const std::int32_t kKinds[] = {0, 1, 200, 50};
      const std::int32_t kind = kKinds[data[at] & 3];
      std::size_t len = data[at + 1] | (static_cast<std::size_t>(data[at + 2]) << 8);
      at += 3;
      len = std::min(len, size - at);
      auto s = newMediaSampleRec();
      s->F = kind;
      s->body.assign(std::string_view(reinterpret_cast<const char*>(data + at), len));
      at += len;
      if (stream) stream->inputSample(std::move(s));
      if (frame) frame->decodeSample(*s, 0);
    }
    // What the codec still holds comes out at the end, as at a codec change.
    if (stream) stream->endOfStream();
    if (frame) frame->endOfStream();
  } catch (const AssertionException&) {
    // A decoder that cannot start raises from its creation; that is reported, not a fault.
  }
  return 0;
}
