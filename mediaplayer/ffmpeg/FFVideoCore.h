// The one libavcodec video decoder behind every FFmpeg-based decoder of the
// player (frame decoders, stream decoders, the run-time decoders): codecs by
// symbolic id or library name, one packet per block of coded bytes, every
// picture ready after a block drained at once, pictures always handed out as
// 8-bit 4:2:0 planes. A codec that reorders pictures (B-frames) hands a
// picture out some blocks after its own, so each block is sent with a tag
// that its picture carries back; at the end of a stream the pictures the
// codec still holds are drained.
//
// Owned by its decoder and used by the decoder's thread only; opening and
// closing take the process-wide static-initialisation lock, because the
// library's codec set-up is shared by every decoder of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

extern "C" {
#include <libavcodec/codec_id.h>
}

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace ks::img {
class SwsScaler;
}

namespace ks {

struct FFApi;

// A decoded picture; valid until the next call on the core.
struct FFPicture {
  // Y, Cb (U), Cr (V); the chroma planes are half the size in both directions.
  const std::uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int strides[3] = {0, 0, 0};
  int width = 0;
  int height = 0;
  bool keyFrame = false;
  // The tag of the block the picture was coded in.
  std::int64_t tag = 0;
};

class FFVideoCore {
 public:
  enum class OpenResult { kOpened, kNoDecoder, kOpenFailed };

  FFVideoCore();
  // Decodes through the given entry points (the run-time libraries); the
  // table must outlive the core.
  explicit FFVideoCore(const FFApi& api);
  ~FFVideoCore();
  FFVideoCore(const FFVideoCore&) = delete;
  FFVideoCore& operator=(const FFVideoCore&) = delete;

  // The decoder's id for a library codec name ("h264"); AV_CODEC_ID_NONE
  // when the library has no decoder of that name.
  static AVCodecID decoderIdByName(const char* name);
  // The same in the libraries this core decodes with.
  AVCodecID decoderId(const char* name) const;

  // Asked before the codec allocates a picture of `width` x `height` (its
  // first, a new size, each one it keeps), with how many it may keep at
  // once as the stream says so far (its references, the pictures it
  // reorders, the one it makes and the one handed out): false refuses it,
  // and the block being decoded fails as if out of memory. So whoever
  // keeps the pictures can be charged for them before the codec holds
  // them. Set before open.
  using PictureGuard = std::function<bool(int width, int height, int pictures)>;
  void guardPictures(PictureGuard guard) { guard_ = std::move(guard); }

  // Closes what is open, then opens a decoder for the id.
  OpenResult open(AVCodecID id);
  void close();
  bool isOpen() const { return ctx_ != nullptr; }

  // Sends one block (copied into a padded packet) with the tag its
  // pictures will carry. 0, or the library's negative error code when it
  // refuses the block.
  int send(const std::uint8_t* data, std::size_t size, std::int64_t tag = 0);
  // The same with the stream's codec header (parameter sets, a VOL) in
  // front, in the one packet: a parser-less decoder refuses a packet that
  // holds only a header, but takes it ahead of the first picture.
  int send(const std::uint8_t* header, std::size_t headerSize, const std::uint8_t* data, std::size_t size,
           std::int64_t tag);
  // The next picture of the blocks sent; false when there is none yet.
  bool receive(FFPicture& out);
  // Ends the stream: receive() then hands out every picture the codec still
  // holds. The next block sent starts afresh, as after flush().
  void drain();
  // Drops every reference picture and pending output.
  void flush();
  // The picture size the codec has learnt so far (0 before any).
  int codedWidth() const;
  int codedHeight() const;

 private:
  bool toPicture(FFPicture& out);
  static int getBuffer(AVCodecContext* ctx, AVFrame* frame, int flags);

  const FFApi* api_;
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  // The codec has been told the stream ended and takes no block until flushed.
  bool draining_ = false;
  std::int64_t lastTag_ = 0;
  // Pictures in layouts other than 8-bit 4:2:0 are converted into this one.
  AVFrame* converted_ = nullptr;
  std::unique_ptr<img::SwsScaler> scaler_;
  PictureGuard guard_;
};

}  // namespace ks
