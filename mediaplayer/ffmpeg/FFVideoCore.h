// The one libavcodec video decoder behind every FFmpeg-based decoder of the
// player (frame decoders, stream decoders, the run-time decoders): codecs by
// symbolic id or library name, one packet per block of coded bytes, every
// picture the block yields drained at once, pictures always handed out as
// 8-bit 4:2:0 planes. Decoding runs on one thread per decoder, so each
// picture comes from the block just sent.
//
// Owned by its decoder and used by the decoder's thread only; opening and
// closing take the process-wide static-initialisation lock, because the
// library's codec set-up is shared by every decoder of the process.
#pragma once

#include <cstddef>
#include <cstdint>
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

  // Closes what is open, then opens a decoder for the id.
  OpenResult open(AVCodecID id);
  void close();
  bool isOpen() const { return ctx_ != nullptr; }

  // Sends one block (copied into a padded packet). 0, or the library's
  // negative error code when it refuses the block.
  int send(const std::uint8_t* data, std::size_t size);
  // The next picture of the blocks sent; false when there is none yet.
  bool receive(FFPicture& out);
  // Drops every reference picture and pending output.
  void flush();
  // The picture size the codec has learnt so far (0 before any).
  int codedWidth() const;
  int codedHeight() const;

 private:
  bool toPicture(FFPicture& out);

  const FFApi* api_;
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  // Pictures in layouts other than 8-bit 4:2:0 are converted into this one.
  AVFrame* converted_ = nullptr;
  std::unique_ptr<img::SwsScaler> scaler_;
};

}  // namespace ks
