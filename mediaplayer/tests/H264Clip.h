// Short H.264 clips made at test time with libx264 (through libavcodec), for
// the decoder tests that need a stream shape no committed fixture has: a
// height inside its last macroblock, or reordered pictures (B-frames).
// Picture i shows its number in the luma at its top left, so a decoded
// picture tells which one it is.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace ks::test {

// One access unit, in the order the encoder gave it (decode order).
struct CodedPicture {
  std::string bytes;
  std::int64_t index = 0;  // the picture's place in display order
  bool key = false;
};

// The grey levels of the two 32x32 blocks at the top left of picture i:
// its number in base 8, one digit each, levels 24 apart, far more than
// coding moves a flat block.
inline int clipDigitLevel(std::int64_t index, int block) {
  return 20 + 24 * static_cast<int>(block == 0 ? index / 8 % 8 : index % 8);
}

// A clip of `frames` pictures from libavcodec's `encoder`, with a key frame
// every `gop` and up to `bFrames` reordered pictures between references;
// empty when the encoder is not installed. For libx264, `x264Params`, when
// given, shapes the stream instead of the reordering's own parameters (how
// many references it keeps).
inline std::vector<CodedPicture> encodeClip(const char* encoder, int width, int height, int frames, int bFrames = 0,
                                            int gop = 10, const char* x264Params = nullptr) {
  std::vector<CodedPicture> out;
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
  if (!codec) return out;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = width;
  ctx->height = height;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, 25};
  ctx->gop_size = gop;
  ctx->max_b_frames = bFrames;
  ctx->thread_count = 1;
  av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
  if (x264Params) {
    av_opt_set(ctx->priv_data, "x264-params", x264Params, 0);
  } else if (bFrames == 0) {
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
  } else {
    // Every gap between references holds exactly bFrames pictures.
    av_opt_set(ctx->priv_data, "x264-params", "b-adapt=0:scenecut=0", 0);
  }
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  if (avcodec_open2(ctx, codec, nullptr) == 0) {
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 0);
    for (int i = 0; i <= frames; ++i) {
      if (i < frames) {
        av_frame_make_writable(frame);
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x)
            frame->data[0][y * frame->linesize[0] + x] =
                static_cast<std::uint8_t>(x < 64 && y < 32 ? clipDigitLevel(i, x / 32) : x + y + 3 * i);
        for (int p = 1; p < 3; ++p)
          for (int y = 0; y < height / 2; ++y) std::memset(frame->data[p] + y * frame->linesize[p], 100 + 40 * p, width / 2);
        frame->pts = i;
      }
      avcodec_send_frame(ctx, i < frames ? frame : nullptr);
      while (avcodec_receive_packet(ctx, packet) == 0) {
        out.push_back({std::string(reinterpret_cast<const char*>(packet->data), packet->size), packet->pts,
                       (packet->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(packet);
      }
    }
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return out;
}

// An H.264 clip from libx264 (encodeClip).
inline std::vector<CodedPicture> encodeH264Clip(int width, int height, int frames, int bFrames = 0, int gop = 10,
                                                const char* x264Params = nullptr) {
  return encodeClip("libx264", width, height, frames, bFrames, gop, x264Params);
}

// The picture number a decoded luma plane shows at its top left; -1 when
// it shows none.
inline std::int64_t clipPictureIndex(const std::uint8_t* luma, int stride) {
  std::int64_t index = 0;
  for (int block = 0; block < 2; ++block) {
    int sum = 0;
    for (int y = 8; y < 24; ++y)
      for (int x = 8; x < 24; ++x) sum += luma[y * stride + 32 * block + x];
    const int level = (sum + 128) / 256;
    const int digit = (level - 20 + 12) / 24;
    if (digit < 0 || digit > 7 || std::abs(level - (20 + 24 * digit)) > 8) return -1;
    index = index * 8 + digit;
  }
  return index;
}

}  // namespace ks::test
