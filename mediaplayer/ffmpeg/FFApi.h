// The libavcodec and libavutil entry points the decoders call, as one
// table: the linked libraries' (the built-in decoders) or a pair loaded at
// run time (the run-time decoders), so one decoding core serves both. The
// tables live as long as the process; any thread.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <cstdarg>

namespace ks {

struct FFApi {
  // The codec library.
  const AVCodec* (*avcodec_find_decoder)(enum AVCodecID) = nullptr;
  const AVCodec* (*avcodec_find_decoder_by_name)(const char*) = nullptr;
  AVCodecContext* (*avcodec_alloc_context3)(const AVCodec*) = nullptr;
  int (*avcodec_open2)(AVCodecContext*, const AVCodec*, AVDictionary**) = nullptr;
  void (*avcodec_free_context)(AVCodecContext**) = nullptr;
  int (*avcodec_send_packet)(AVCodecContext*, const AVPacket*) = nullptr;
  int (*avcodec_receive_frame)(AVCodecContext*, AVFrame*) = nullptr;
  void (*avcodec_flush_buffers)(AVCodecContext*) = nullptr;
  int (*avcodec_default_get_buffer2)(AVCodecContext*, AVFrame*, int) = nullptr;
  AVPacket* (*av_packet_alloc)() = nullptr;
  int (*av_new_packet)(AVPacket*, int) = nullptr;
  void (*av_packet_unref)(AVPacket*) = nullptr;
  void (*av_packet_free)(AVPacket**) = nullptr;
  // The utility library.
  AVFrame* (*av_frame_alloc)() = nullptr;
  void (*av_frame_free)(AVFrame**) = nullptr;
  void (*av_frame_unref)(AVFrame*) = nullptr;
  int (*av_frame_get_buffer)(AVFrame*, int) = nullptr;
  void (*av_log_set_callback)(void (*)(void*, int, const char*, va_list)) = nullptr;
  void (*av_channel_layout_default)(AVChannelLayout*, int) = nullptr;
};

// The libraries the program is linked with.
const FFApi& linkedFFApi();

}  // namespace ks
