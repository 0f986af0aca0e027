/*
 * Turns a generated 440 Hz mono tone into a list of encoded blocks plus the format fields a stream
 * header needs. A table entry selects the libavcodec encoder and its settings; the encode function
 * opens it, feeds it one block of samples at a time and drains the finished packets after each.
 * AAC packets get an ADTS header in front on the way into the clip. A final null frame flushes
 * what the encoder still holds.
 */
#include "testpeer/clips/AudioEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cmath>
#include <cstdint>
#include <memory>

#include "kscore/base/AssertionException.h"
#include "testpeer/PeerLog.h"

namespace ks::peer {
namespace {

constexpr double kToneHz = 440;

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The libav free functions take the address of a pointer and null it; in these deleters that is
// only the local copy.
struct ContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// AAC leaves the encoder raw; the stream carries it with ADTS headers so a
// decoder can start from any block without out-of-band configuration.
std::string adtsHeader(int sampleRate, int channels, std::size_t payload) {
  // A rate's position in this list is its ADTS frequency index: 16000 gives 8.
  static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
  int index = 0;
  while (index < 12 && rates[index] != sampleRate) ++index;
  // The ADTS length counts the 7 header bytes too and is spread over three bytes as 2, 8 and 3
  // bits. A payload of 200 gives 207: 0 in h[3], 25 in h[4] and 7 in the top bits of h[5].
  const std::size_t length = payload + 7;
  std::string h(7, '\0');
  h[0] = static_cast<char>(0xFF);
  h[1] = static_cast<char>(0xF1);  // MPEG-4, layer 0, no CRC
  h[2] = static_cast<char>((1 << 6) | (index << 2) | ((channels >> 2) & 1));  // AAC LC
  h[3] = static_cast<char>(((channels & 3) << 6) | ((length >> 11) & 3));
  h[4] = static_cast<char>((length >> 3) & 0xFF);
  // The five low ones here and the six high ones of h[6] form the buffer fullness value 0x7FF,
  // which marks a variable bit rate.
  h[5] = static_cast<char>(((length & 7) << 5) | 0x1F);
  h[6] = static_cast<char>(0xFC);
  return h;
}

}  // namespace

const std::vector<AudioCodecEntry>& audioCodecTable() {
  static const std::vector<AudioCodecEntry> table = {
      {"g711u", "pcm_mulaw", "CA:FF_MULAW", 8000, 8, 0, 320},
      {"g711a", "pcm_alaw", "CA:FF_ALAW", 8000, 8, 0, 320},
      {"g726", "g726", "CA:FF_G726", 8000, 4, 32000, 320},
      {"aac", "aac", "CA:AAC", 16000, 16, 32000, 0},
      {"mp2", "mp2", "CA:MPA", 32000, 16, 64000, 0},
  };
  return table;
}

AudioClip encodeAudioClip(const AudioCodecEntry& codec, double seconds) {
  // The encoders' statistics are noise on the recorder's console.
  av_log_set_level(AV_LOG_ERROR);
  const AVCodec* enc = avcodec_find_encoder_by_name(codec.encoder);
  if (!enc) KS_FAIL_LOG(peerLogger(), "avcodec_find_encoder_by_name", codec.encoder);
  std::unique_ptr<AVCodecContext, ContextFree> ctx(avcodec_alloc_context3(enc));
  ctx->sample_rate = codec.sampleRate;
  av_channel_layout_default(&ctx->ch_layout, 1);
  // The fill loop below writes planar float or else 16-bit samples, so an encoder added to the
  // table must list one of these first.
  ctx->sample_fmt = enc->sample_fmts ? enc->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  if (codec.bitRate) ctx->bit_rate = codec.bitRate;
  ctx->time_base = AVRational{1, codec.sampleRate};
  if (const int ret = avcodec_open2(ctx.get(), enc, nullptr); ret < 0)
    KS_FAIL_LOG(peerLogger(), "avcodec_open2", codec.encoder << ": " << avError(ret));

  // PCM encoders report no frame size and use the table's 320 samples, 40 ms at 8000 Hz. The aac
  // and mp2 entries hold 0 there and depend on the encoder's own size; a block of 0 would keep the
  // loop below from advancing.
  const int block = ctx->frame_size > 0 ? ctx->frame_size : codec.blockSamples;
  const bool planarFloat = ctx->sample_fmt == AV_SAMPLE_FMT_FLTP;
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());

  AudioClip clip;
  clip.format = codec.wireName;
  clip.channels = 1;
  clip.sampleRate = codec.sampleRate;
  clip.bitsPerSample = codec.bitsPerSample;
  // Four-bit g726 would divide to 0, so the alignment is held at 1 or more.
  clip.blockAlign = std::max(1, codec.bitsPerSample / 8);
  clip.avgBytesPerSec = codec.bitRate ? codec.bitRate / 8 : codec.sampleRate * clip.blockAlign;

  auto drain = [&] {
    for (;;) {
      const int ret = avcodec_receive_packet(ctx.get(), packet.get());
      // EAGAIN means the encoder wants more input, EOF that it is fully flushed; both end the
      // drain normally.
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
      if (ret < 0) KS_FAIL_LOG(peerLogger(), "avcodec_receive_packet", codec.encoder << ": " << avError(ret));
      std::string bytes(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size));
      if (std::string(codec.option) == "aac") bytes.insert(0, adtsHeader(codec.sampleRate, 1, bytes.size()));
      // The time base is one sample, so a packet's duration is already a sample count.
      const int duration = packet->duration > 0 ? static_cast<int>(packet->duration) : block;
      clip.blocks.push_back(ClipSample{std::move(bytes), false, duration});
      av_packet_unref(packet.get());
    }
  };

  const int total = static_cast<int>(seconds * codec.sampleRate);
  // Blocks are always full, so the clip can run slightly over: 32000 samples in blocks of 1024
  // make 32 blocks, or 32768 samples.
  for (int start = 0; start < total; start += block) {
    // The frame is reused; its old buffer must be released before av_frame_get_buffer attaches a
    // new one.
    av_frame_unref(frame.get());
    frame->nb_samples = block;
    frame->format = ctx->sample_fmt;
    frame->sample_rate = codec.sampleRate;
    av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
    frame->pts = start;
    if (const int ret = av_frame_get_buffer(frame.get(), 0); ret < 0)
      KS_FAIL_LOG(peerLogger(), "av_frame_get_buffer", avError(ret));
    for (int i = 0; i < block; ++i) {
      // The phase comes from the absolute sample position, so the tone runs on without a jump
      // between blocks.
      const double s = 0.3 * std::sin(2 * M_PI * kToneHz * (start + i) / codec.sampleRate);
      if (planarFloat)
        reinterpret_cast<float*>(frame->data[0])[i] = static_cast<float>(s);
      else
        reinterpret_cast<std::int16_t*>(frame->data[0])[i] = static_cast<std::int16_t>(s * 32767);
    }
    if (const int ret = avcodec_send_frame(ctx.get(), frame.get()); ret < 0)
      KS_FAIL_LOG(peerLogger(), "avcodec_send_frame", codec.encoder << ": " << avError(ret));
    drain();
  }
  // A null frame switches the encoder to flushing; without it, packets it still holds back would
  // be missing from the clip.
  avcodec_send_frame(ctx.get(), nullptr);
  drain();
  return clip;
}

}  // namespace ks::peer
