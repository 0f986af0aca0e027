#include "mediaplayer/ffmpeg/Mx3_FFmpegDecodingStream.h"

#include <cstring>
#include <string>

#include "domainschema/MediaSampleKind.h"
#include "domainschema/RawVideoFormat.h"
#include "kscore/base/AssertionException.h"
#include "mediaplayer/common/Body.h"
#include "mediaplayer/common/MediaPlayerLog.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/common/ThreadScratch.h"
#include "mediaplayer/ffmpeg/FFmpegLibrary.h"
#include "mediaplayer/output/DecodedOutput.h"
#include "platform/imaging/Deinterlace.h"

namespace ks {
namespace {

struct CodecName {
  const char* codec;
  const char* library;
};

constexpr CodecName kCodecs[] = {
    {"FF_H261", "h261"},           {"FF_H263", "h263"},           {"FF_H263I", "h263i"},
    {"FF_H263P", "h263p"},         {"FF_H264", "h264"},           {"FF_MPEG1", "mpeg1video"},
    {"FF_MPEG2", "mpeg2video"},    {"FF_MPEG4", "mpeg4"},         {"FF_MSMPEG4V1", "msmpeg4v1"},
    {"FF_MSMPEG4V2", "msmpeg4v2"}, {"FF_MSMPEG4V3", "msmpeg4"},   {"FF_MJPEG", "mjpeg"},
};

// Rows of a plane copied to `dst`, packed, dropping the plane's row padding.
std::uint8_t* copyRows(std::uint8_t* dst, const std::uint8_t* src, int srcStride, int width, int rows) {
  const auto w = static_cast<std::size_t>(width);
  if (static_cast<std::size_t>(srcStride) == w) {
    std::memcpy(dst, src, w * static_cast<std::size_t>(rows));
    return dst + w * static_cast<std::size_t>(rows);
  }
  for (int r = 0; r < rows; ++r, dst += w) std::memcpy(dst, src + static_cast<std::ptrdiff_t>(r) * srcStride, w);
  return dst;
}

}  // namespace

Mx3_FFmpegDecodingStream::Mx3_FFmpegDecodingStream() = default;

Mx3_FFmpegDecodingStream::Mx3_FFmpegDecodingStream(const FFApi& api) : core_(api) {}

Mx3_FFmpegDecodingStream::~Mx3_FFmpegDecodingStream() {
  if (deinterlace_) deinterlace_->release(this);
}

Mx3_ThreadSpecific& Mx3_FFmpegDecodingStream::deinterlaceScratch() { return Mx3_ThreadSpecific::instance(); }

const char* Mx3_FFmpegDecodingStream::libraryCodecName(const std::string& codec) {
  for (const CodecName& c : kCodecs)
    if (codec == c.codec) return c.library;
  return nullptr;
}

void Mx3_FFmpegDecodingStream::start() {
  initFFmpegLibrary();
  if (header_) {
    if (const char* name = libraryCodecName(header_->Codec)) codecId_ = core_.decoderId(name);
  }
  openDecoder();
}

void Mx3_FFmpegDecodingStream::openDecoder() {
  pending_.clear();
  keySeen_ = false;
  formatChanged_ = true;
  headerPending_ = true;
  if (openVideoCodec(core_, codecId_)) return;
  if (header_) {
    std::unique_ptr<MediaSegmentRec> error = header_->clone();
    error->Codec = "NS:CodecError";
    output_->outputSegment(std::move(error));
  }
  if (runMode()) output_->endOfRun();
}

void Mx3_FFmpegDecodingStream::flushDecoder() {
  if (!core_.isOpen()) return;
  // The run's last pictures are still in the codec when it reorders.
  drainCodec();
  core_.flush();
  openDecoder();
}

void Mx3_FFmpegDecodingStream::endOfStream() { drainCodec(); }

void Mx3_FFmpegDecodingStream::drainCodec() {
  if (!core_.isOpen()) return;
  core_.drain();
  emitPictures();
  pending_.clear();
  // The codec starts afresh with the next block, which must be a key frame.
  keySeen_ = false;
  headerPending_ = true;
}

void Mx3_FFmpegDecodingStream::decodeSample(std::unique_ptr<MediaSampleRec> sample) {
  // Audio samples of a mixed stream are no business of the video codec:
  // they go on as they came, like control samples.
  if (!isPictureSample(sample->F)) {
    output_->outputSample(std::move(sample));
    return;
  }
  if (!core_.isOpen()) return;
  if (!keySeen_) {
    if (!isKeyFrameSample(sample->F)) return;
    keySeen_ = true;
  }
  // The sample waits with the codec until its picture comes out, which with
  // reordered pictures is some samples later.
  const std::int64_t tag = pending_.hold(std::move(sample));
  const MediaSampleRec& input = pending_.newest();
  decodeBlock(takeCodecHeader(headerPending_, header_.get()), bodyBytes(input.body), bodySize(input.body), tag,
              input);
  pending_.sent();
}

void Mx3_FFmpegDecodingStream::decodeBlock(CodecHeaderBytes head, const std::uint8_t* data, std::size_t size,
                                           std::int64_t tag, const MediaSampleRec& ref) {
  if (size == 0) return;
  const int rc = core_.send(head.data, head.size, data, size, tag);
  if (rc < 0) {
    LOG4CPLUS_WARN(mediaPlayerLogger(), (header_ ? header_->Id : std::string())
                                            << " avcodec_decode_video(): failed: size: " << size
                                            << ", ft: " << ref.F << ", crashed: 0, ret: " << rc);
    return;
  }
  emitPictures();
}

void Mx3_FFmpegDecodingStream::emitPictures() {
  FFPicture picture;
  while (core_.receive(picture)) {
    if (MediaSampleRec* input = pending_.find(picture.tag)) emit(picture, *input);
  }
}

void Mx3_FFmpegDecodingStream::emit(const FFPicture& pic, MediaSampleRec& input) {
  if (outSegment_) {
    KS_CHECK(outSegment_->RawVideo, "outSeg->RawVideo.get()");
    if (outSegment_->RawVideo->Width != pic.width || outSegment_->RawVideo->Height != pic.height)
      formatChanged_ = true;
  }
  const int w = pic.width, h = pic.height;
  if (formatChanged_) {
    formatChanged_ = false;
    outSegment_ = newRawVideoSegment(header_.get(), true);
    setRawVideo(*outSegment_, RawVideoFormat::kYV12, w, h);
    LOG4CPLUS_INFO(mediaPlayerLogger(), "FFmpeg: segment: " << *outSegment_);
    output_->outputSegment(outSegment_->clone());
    lumaBytes_ = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    pictureBytes_ = lumaBytes_ + lumaBytes_ / 2;
    if (header_ && header_->Interlaced) {
      deinterlace_ = &deinterlaceScratch();
      deinterlace_->reserve(this, lumaBytes_);
    }
  }
  const std::uint8_t* luma = pic.planes[0];
  int lumaStride = pic.strides[0];
  if (header_ && header_->Interlaced && deinterlace_) {
    std::uint8_t* scratch = deinterlace_->reserve(this, lumaBytes_);
    ipp::ippiDeinterlaceFilterCAVT_8u_C1R(luma, lumaStride, scratch, w, 100, {w, h});
    luma = scratch;
    lumaStride = w;
  }
  // The planes go straight into the new sample's body. Each chroma plane is
  // read at its own stride: the decoder aligns them independently of the
  // luma plane, which may be the scratch buffer anyway.
  std::unique_ptr<MediaSampleRec> sample = newPictureSampleOfChecked(input, nullptr, 0, true);
  sample->Id = input.Id;
  MediaPayload& body = sample->body;
  body.resizeForOverwrite(pictureBytes_);
  auto* const begin = reinterpret_cast<std::uint8_t*>(body.mutableData());
  std::uint8_t* p = copyRows(begin, luma, lumaStride, w, h);
  p = copyRows(p, pic.planes[2], pic.strides[2], w / 2, h / 2);
  p = copyRows(p, pic.planes[1], pic.strides[1], w / 2, h / 2);
  // Odd sizes: the spare bytes of the layout are zero.
  std::memset(p, 0, pictureBytes_ - static_cast<std::size_t>(p - begin));
  if (site_) site_->pictureDecoded(1);
  output_->outputSample(std::move(sample));
}

}  // namespace ks
