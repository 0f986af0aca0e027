/*
 * Fills one function table with the entry points the program is linked with and hands out the same
 * instance on every call. The table is a function-local static, so the first caller builds it and
 * concurrent callers wait until it is complete.
 */
#include "mediaplayer/ffmpeg/FFApi.h"

namespace ks {

const FFApi& linkedFFApi() {
  static const FFApi api = [] {
    FFApi a;
    a.avcodec_find_decoder = ::avcodec_find_decoder;
    a.avcodec_find_decoder_by_name = ::avcodec_find_decoder_by_name;
    a.avcodec_alloc_context3 = ::avcodec_alloc_context3;
    a.avcodec_open2 = ::avcodec_open2;
    a.avcodec_free_context = ::avcodec_free_context;
    a.avcodec_send_packet = ::avcodec_send_packet;
    a.avcodec_receive_frame = ::avcodec_receive_frame;
    a.avcodec_flush_buffers = ::avcodec_flush_buffers;
    a.avcodec_default_get_buffer2 = ::avcodec_default_get_buffer2;
    a.av_packet_alloc = ::av_packet_alloc;
    a.av_new_packet = ::av_new_packet;
    a.av_packet_unref = ::av_packet_unref;
    a.av_packet_free = ::av_packet_free;
    a.av_frame_alloc = ::av_frame_alloc;
    a.av_frame_free = ::av_frame_free;
    a.av_frame_unref = ::av_frame_unref;
    a.av_frame_get_buffer = ::av_frame_get_buffer;
    a.av_log_set_callback = ::av_log_set_callback;
    a.av_channel_layout_default = ::av_channel_layout_default;
    // A pointer without an assignment above stays null, so a new table entry needs its line here
    // too.
    return a;
  }();
  return api;
}

}  // namespace ks
