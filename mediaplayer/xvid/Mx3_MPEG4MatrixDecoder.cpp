#include "mediaplayer/xvid/Mx3_MPEG4MatrixDecoder.h"

#include <xvid.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domainschema/MediaSampleKind.h"
#include "domainschema/RawVideoFormat.h"
#include "kscore/base/AssertionException.h"
#include "mediaplayer/common/Body.h"
#include "mediaplayer/common/Limits.h"
#include "mediaplayer/common/MediaPlayerLog.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/output/DecodedOutput.h"

namespace ks {
namespace {

// xvidcore keeps its current, reference and work pictures with edges of 64
// pixels around each, and its output: about eight pictures' worth
// (measured at 1280 x 720 and 3840 x 2160).
constexpr std::int64_t kXvidPictures = 8;

// Whether `data` holds a video object layer's header, which gives the
// pictures' size (start codes 0x120 to 0x12F).
bool holdsLayerHeader(const std::uint8_t* data, std::size_t size) {
  for (const std::uint8_t* p = data; size >= 4;) {
    const auto* one = static_cast<const std::uint8_t*>(std::memchr(p + 2, 1, size - 3));
    if (!one) return false;
    if (one[-1] == 0 && one[-2] == 0 && (one[1] & 0xF0) == 0x20) return true;
    size -= static_cast<std::size_t>(one - p) - 1;
    p = one - 1;
  }
  return false;
}

// The size a layer header in `data` gives, read as libavcodec's MPEG-4
// parser reads it; none when it holds none or it cannot be read. xvidcore
// allocates its pictures as it reads the header, before it tells the size.
std::optional<std::pair<int, int>> layerSize(const std::uint8_t* data, std::size_t size) {
  if (size > static_cast<std::size_t>(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE || !holdsLayerHeader(data, size))
    return std::nullopt;
  std::vector<std::uint8_t> padded(data, data + size);
  padded.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_MPEG4);
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  std::optional<std::pair<int, int>> found;
  if (parser && ctx) {
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    std::uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(parser, ctx, &out, &outSize, padded.data(), static_cast<int>(size), AV_NOPTS_VALUE,
                     AV_NOPTS_VALUE, 0);
    if (ctx->width > 0 && ctx->height > 0) found.emplace(ctx->width, ctx->height);
  }
  if (parser) av_parser_close(parser);
  avcodec_free_context(&ctx);
  return found;
}

}  // namespace

void Mx3_MPEG4MatrixDecoder::init() {
  initXvid();
  keepsCodecPictures(kXvidPictures);
  outSegment_ = newRawVideoSegment(header_.get(), false);
  KS_CHECK(xvid_.create(), "dec_handle && \"dec_init(): decoder init failed.\"");
  headerPending_ = true;
}

std::int32_t Mx3_MPEG4MatrixDecoder::decodeSample(MediaSampleRec& sample, std::int32_t) {
  if (isControlSample(sample.F)) {
    if (sample.Marker) passMarker(*sample.Marker);
    return 0;
  }
  if (isAudioSample(sample.F)) return 0;
  std::int32_t count = 0;
  if (headerPending_) {
    headerPending_ = false;
    if (header_ && header_->VideoHeader) {
      const auto& vh = header_->VideoHeader->body;
      count += decodePacket(bodyBytes(vh), bodySize(vh));
    }
  }
  return count + decodePacket(bodyBytes(sample.body), bodySize(sample.body));
}

std::int32_t Mx3_MPEG4MatrixDecoder::decodePacket(const std::uint8_t* block, std::size_t size) {
  if (size == 0) return 0;
  // The pictures a layer header announces are charged before xvidcore
  // makes them; refused, or past the limits, it never reads the header.
  if (const auto layer = layerSize(block, size)) {
    if (!pictureWithinLimits(layer->first, layer->second)) {
      resizeVideo(layer->first, layer->second);
      return 0;
    }
    if (!mayKeepPictures(layer->first, layer->second, kXvidPictures)) return 0;
  }
  const std::uint8_t* data = xvid_.padded(block, size);
  std::int32_t count = 0;
  std::size_t pos = 0;
  while (pos < size) {
    const bool rgb = wantsRgb();
    // Before the first layer header, or into a buffer of another size,
    // xvidcore decodes without writing.
    const bool fits = width_ > 0 && outputFits(static_cast<std::int64_t>(width_) * (rgb ? 3 : 2), height_);
    const XvidInstance::Result r =
        xvid_.decode(data + pos, size - pos, rgb ? XVID_CSP_BGR : XVID_CSP_YUY2, fits ? outBuffer_ : nullptr, outStride_);
    if (r.used < 0) break;
    pos += static_cast<std::size_t>(r.used);
    if (r.type == XVID_TYPE_VOL) {
      resizeVideo(r.width, r.height);
    } else if (r.type != XVID_TYPE_NOTHING) {
      if (fits) {
        pictureWritten();
        ++count;
      } else {
        LOG4CPLUS_WARN(mediaPlayerLogger(), "buffer is NULL");
      }
    }
    if (r.used == 0) break;
  }
  return count;
}

void Mx3_MPEG4MatrixDecoder::resizeVideo(int width, int height) {
  if (width == width_ && height == height_) return;
  if (!pictureWithinLimits(width, height)) {
    // The codec now decodes at a size no buffer here is made for: it gets
    // none until a layer header of a size within the limits comes.
    LOG4CPLUS_WARN(mediaPlayerLogger(), (header_ ? header_->Id : std::string())
                                            << " resizeVideo(): picture size out of limits: " << width << "x" << height);
    width_ = height_ = 0;
    return;
  }
  width_ = width;
  height_ = height;
  if (header_) outSegment_->Segment = header_->Segment;
  setRawVideo(*outSegment_, wantsRgb() ? RawVideoFormat::kRGB : RawVideoFormat::kYUY2, width, height);
  LOG4CPLUS_INFO(mediaPlayerLogger(), "resizeVideo: " << *outSegment_);
  announceOutput(outSegment_->clone());
}

}  // namespace ks
