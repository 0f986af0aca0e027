/*
 * Drives one libavcodec video decoder through a function table: open() builds the context, send()
 * puts in one block, and receive() is called until it gives false. Each picture passes through
 * toPicture(), which hands out the codec's own planes when they are already 8-bit 4:2:0 and a
 * converted copy otherwise. The planes point into frames the core reuses, so a caller must be done
 * with them before its next call. After drain() the codec takes no input until flush(), which
 * send() performs itself.
 */
#include "mediaplayer/ffmpeg/FFVideoCore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "kscore/base/KsMutex.h"
#include "mediaplayer/ffmpeg/FFApi.h"
#include "mediaplayer/common/Limits.h"
#include "mediaplayer/ffmpeg/FFmpegLibrary.h"
#include "platform/imaging/SwsScaler.h"

namespace ks {
namespace {

// Holds the process-wide static-initialisation lock for one scope, so every way out of the scope
// releases it.
class StaticInitLock {
 public:
  StaticInitLock() { lockStaticInit(); }
  ~StaticInitLock() { unlockStaticInit(); }
  StaticInitLock(const StaticInitLock&) = delete;
  StaticInitLock& operator=(const StaticInitLock&) = delete;
};

// The two formats share one plane layout and differ in sample range only, so both go out
// unconverted.
bool isPlanar420(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

}  // namespace

FFVideoCore::FFVideoCore() : api_(&linkedFFApi()) {}

FFVideoCore::FFVideoCore(const FFApi& api) : api_(&api) {}

FFVideoCore::~FFVideoCore() {
  close();
  // The conversion frame survives close() and is reused by the next open(); it is freed only here.
  api_->av_frame_free(&converted_);
}

AVCodecID FFVideoCore::decoderIdByName(const char* name) {
  const AVCodec* codec = name ? avcodec_find_decoder_by_name(name) : nullptr;
  return codec ? codec->id : AV_CODEC_ID_NONE;
}

AVCodecID FFVideoCore::decoderId(const char* name) const {
  const AVCodec* codec = name ? api_->avcodec_find_decoder_by_name(name) : nullptr;
  return codec ? codec->id : AV_CODEC_ID_NONE;
}

FFVideoCore::OpenResult FFVideoCore::open(AVCodecID id) {
  close();
  const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : api_->avcodec_find_decoder(id);
  if (!codec) return OpenResult::kNoDecoder;
  // Takes the static-initialisation lock itself, so it runs before the locked scope below, not
  // within it.
  installFFmpegLogCallback();
  AVCodecContext* ctx = api_->avcodec_alloc_context3(codec);
  if (!ctx) return OpenResult::kOpenFailed;
  ctx->workaround_bugs = FF_BUG_AUTODETECT;
  ctx->error_concealment = FF_EC_GUESS_MVS | FF_EC_DEBLOCK;
  // One thread: no frame-threading delay on top of the codec's own
  // reordering, and pictures come out in the order the codec finishes them.
  ctx->thread_count = 1;
  ctx->max_pixels = kMaxPicturePixels;
  // The guard is hooked in only here, which is why it must be set before open(). Without one the
  // codec keeps its default allocator.
  if (guard_ && api_->avcodec_default_get_buffer2) {
    ctx->opaque = this;
    ctx->get_buffer2 = &FFVideoCore::getBuffer;
  }
  int rc;
  {
    StaticInitLock lock;
    rc = api_->avcodec_open2(ctx, codec, nullptr);
  }
  if (rc < 0) {
    api_->avcodec_free_context(&ctx);
    return OpenResult::kOpenFailed;
  }
  ctx_ = ctx;
  draining_ = false;
  frame_ = api_->av_frame_alloc();
  packet_ = api_->av_packet_alloc();
  // ctx_ is already set, so close() releases the context as well as whichever of the two was
  // allocated.
  if (!frame_ || !packet_) {
    close();
    return OpenResult::kOpenFailed;
  }
  return OpenResult::kOpened;
}

int FFVideoCore::getBuffer(AVCodecContext* ctx, AVFrame* frame, int flags) {
  auto* core = static_cast<FFVideoCore*>(ctx->opaque);
  // With 4 references and 2 reordered pictures this gives 4 + 2 + 2 = 8; a stream that has
  // declared neither gives 1 + 0 + 2 = 3.
  const int pictures = std::max(ctx->refs, 1) + std::max(ctx->has_b_frames, 0) + 2;
  if (core->guard_ && !core->guard_(frame->width, frame->height, pictures)) return AVERROR(ENOMEM);
  return core->api_->avcodec_default_get_buffer2(ctx, frame, flags);
}

void FFVideoCore::close() {
  if (ctx_) {
    StaticInitLock lock;
    // The free functions null the pointers they are given and accept null ones, so closing twice
    // is harmless and isOpen() turns false.
    api_->avcodec_free_context(&ctx_);
  }
  api_->av_frame_free(&frame_);
  api_->av_packet_free(&packet_);
}

int FFVideoCore::send(const std::uint8_t* data, std::size_t size, std::int64_t tag) {
  return send(nullptr, 0, data, size, tag);
}

int FFVideoCore::send(const std::uint8_t* header, std::size_t headerSize, const std::uint8_t* data,
                      std::size_t size, std::int64_t tag) {
  if (!ctx_) return AVERROR(EINVAL);
  if (size == 0) return 0;
  constexpr auto kMax = static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE);
  // Compared by subtraction, because headerSize + size could wrap around. The sum must also fit
  // the int that av_new_packet takes, with room for the padding it adds.
  if (size > kMax || headerSize > kMax - size) return AVERROR(EINVAL);
  // A codec that has been told of the end refuses further packets until it is flushed.
  if (draining_) flush();
  // The decoder reads up to 64 bytes past its input; a packet of our own
  // keeps them zero whatever storage the caller's bytes live in.
  int rc = api_->av_new_packet(packet_, static_cast<int>(headerSize + size));
  if (rc < 0) return rc;
  if (headerSize > 0) std::memcpy(packet_->data, header, headerSize);
  std::memcpy(packet_->data + headerSize, data, size);
  // The library carries a packet's time stamp to the picture coded in it,
  // through any reordering.
  packet_->pts = tag;
  lastTag_ = tag;
  rc = api_->avcodec_send_packet(ctx_, packet_);
  // EAGAIN means the codec wants its output read before it takes more input. The packet was not
  // consumed, so the same one is sent again once the output is emptied.
  if (rc == AVERROR(EAGAIN)) {
    // Output left over from the previous block: it belongs to no sample now.
    while (api_->avcodec_receive_frame(ctx_, frame_) == 0) api_->av_frame_unref(frame_);
    rc = api_->avcodec_send_packet(ctx_, packet_);
  }
  // The codec keeps its own reference to what it still needs, so the packet can be emptied here on
  // success and failure alike.
  api_->av_packet_unref(packet_);
  return rc;
}

bool FFVideoCore::receive(FFPicture& out) {
  if (!ctx_) return false;
  // A picture that toPicture() rejects is skipped and the next one tried. An accepted one stays in
  // frame_, which keeps its planes alive until the next receive.
  while (api_->avcodec_receive_frame(ctx_, frame_) == 0) {
    if (toPicture(out)) return true;
    api_->av_frame_unref(frame_);
  }
  return false;
}

bool FFVideoCore::toPicture(FFPicture& out) {
  const AVFrame* f = frame_;
  // Halving a side of 1 would leave chroma planes with no samples.
  if (f->width < 2 || f->height < 2) return false;
  out.width = f->width;
  out.height = f->height;
  out.keyFrame = f->key_frame != 0;
  // A picture the codec made up (concealment) may come without a time stamp.
  out.tag = f->pts != AV_NOPTS_VALUE ? f->pts : lastTag_;
  if (!isPlanar420(f->format)) {
    if (!converted_) converted_ = api_->av_frame_alloc();
    if (!converted_) return false;
    if (converted_->width != f->width || converted_->height != f->height) {
      // Unreferencing resets the frame's fields, so format and size are set after it;
      // av_frame_get_buffer reads them to size the planes.
      api_->av_frame_unref(converted_);
      converted_->format = AV_PIX_FMT_YUV420P;
      converted_->width = f->width;
      converted_->height = f->height;
      if (api_->av_frame_get_buffer(converted_, 0) < 0) return false;
    }
    if (!scaler_) scaler_ = std::make_unique<img::SwsScaler>();
    const img::FrameRef src{f->data, f->linesize, f->width, f->height, static_cast<AVPixelFormat>(f->format)};
    const img::FrameOut dst{converted_->data, converted_->linesize, f->width, f->height, AV_PIX_FMT_YUV420P};
    if (!scaler_->scale(src, dst)) return false;
    f = converted_;
  }
  for (int i = 0; i < 3; ++i) {
    out.planes[i] = f->data[i];
    out.strides[i] = f->linesize[i];
  }
  return out.planes[0] && out.planes[1] && out.planes[2] && out.strides[0] && out.strides[1] && out.strides[2];
}

int FFVideoCore::codedWidth() const { return ctx_ ? ctx_->width : 0; }

int FFVideoCore::codedHeight() const { return ctx_ ? ctx_->height : 0; }

void FFVideoCore::drain() {
  // Draining twice without a block in between does nothing the second time.
  if (!ctx_ || draining_) return;
  // A null packet tells the codec the stream has ended.
  draining_ = api_->avcodec_send_packet(ctx_, nullptr) == 0;
}

void FFVideoCore::flush() {
  if (ctx_) api_->avcodec_flush_buffers(ctx_);
  draining_ = false;
}

}  // namespace ks
