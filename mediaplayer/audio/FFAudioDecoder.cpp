/*
 * Decodes compressed audio packets to interleaved 16-bit PCM, reaching most of libavcodec through
 * a table of function pointers so that a derived class can supply another library. init() picks
 * the codec from the format name and openCodec() announces the PCM format before any block is
 * delivered. After that decodeSample() sends one packet and drains the resulting frames to the
 * callback. One frame, one packet and one output record are reused throughout, so a block's bytes
 * last only until the next one is converted.
 */
#include "mediaplayer/audio/FFAudioDecoder.h"

#include <cerrno>
#include <cstring>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "kscore/base/KsMutex.h"
#include "mediaplayer/ffmpeg/FFApi.h"
#include "mediaplayer/audio/Interleave.h"
#include "mediaplayer/audio/PcmOutput.h"
#include "mediaplayer/common/MediaPlayerLog.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/ffmpeg/FFmpegLibrary.h"

namespace ks {
namespace {

constexpr std::size_t kOutputCapacity = 192000;

struct CodecName {
  std::string_view name;
  AVCodecID id;
};

// The library's G.726 is the ITU packing ("left-justified"); the AMR
// narrowband decoder is libavcodec's own.
constexpr CodecName kCodecs[] = {
    {"FF_G726", AV_CODEC_ID_ADPCM_G726},      {"FF_MULAW", AV_CODEC_ID_PCM_MULAW},
    {"FF_ALAW", AV_CODEC_ID_PCM_ALAW},        {"FF_AMR_NB", AV_CODEC_ID_AMR_NB},
    {"FF_ADPCM", AV_CODEC_ID_ADPCM_IMA_AMV},
};

// Cuts three characters without looking at them, then needs an exact match: "CA:FF_ALAW" finds the
// row "FF_ALAW". Anything shorter than three characters, or without a row, gives AV_CODEC_ID_NONE.
AVCodecID codecIdFor(std::string_view format) {
  if (format.size() < 3) return AV_CODEC_ID_NONE;
  format.remove_prefix(3);
  for (const CodecName& c : kCodecs)
    if (c.name == format) return c.id;
  return AV_CODEC_ID_NONE;
}

}  // namespace

FFAudioDecoder::FFAudioDecoder() : api_(&linkedFFApi()) {}

FFAudioDecoder::FFAudioDecoder(const FFApi& api) : api_(&api) {}

int FFAudioDecoder::codecIdOf(const std::string& format) const { return codecIdFor(format); }

FFAudioDecoder::~FFAudioDecoder() { closeCodec(); }

bool FFAudioDecoder::init() {
  initFFmpegLibrary();
  // A missing format becomes AV_CODEC_ID_NONE, which makes openCodec() return before it reads
  // format_.
  codecId_ = format_ ? codecIdOf(format_->Format) : AV_CODEC_ID_NONE;
  return openCodec();
}

// Also clears up after a half-finished open. The library's free functions accept null and reset
// the pointers they are given, so calling this twice does no harm.
void FFAudioDecoder::closeCodec() {
  open_ = false;
  if (ctx_) {
    lockStaticInit();
    api_->avcodec_free_context(&ctx_);
    unlockStaticInit();
  }
  api_->av_frame_free(&frame_);
  api_->av_packet_free(&packet_);
}

bool FFAudioDecoder::openCodec() {
  closeCodec();
  const auto id = static_cast<AVCodecID>(codecId_);
  const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : api_->avcodec_find_decoder(id);
  if (!codec) {
    LOG4CPLUS_ERROR(mediaPlayerLogger(), "avcodec_find_decoder(): failed or ExtCodecInfo==NULL");
    return false;
  }
  installFFmpegLogCallback();
  ctx_ = api_->avcodec_alloc_context3(codec);
  frame_ = api_->av_frame_alloc();
  packet_ = api_->av_packet_alloc();
  // The three allocations are checked together, so a partial failure takes the same path as a
  // refused open and closeCodec() frees whatever was made.
  int rc = ctx_ && frame_ && packet_ ? 0 : AVERROR(ENOMEM);
  if (rc == 0) {
    const WaveFormatExRec& in = *format_;
    // Widened to 64 bits before multiplying; 8000 samples of 4 bits give 32000.
    ctx_->bit_rate = std::int64_t{in.SamplesPerSec} * in.BitsPerSample;
    ctx_->block_align = in.BlockAlign;
    ctx_->sample_rate = in.SamplesPerSec;
    // G.726 carries 2 to 5 bits per sample; the library will not guess it.
    ctx_->bits_per_coded_sample = in.BitsPerSample;
    if (in.NumChannel > 0) api_->av_channel_layout_default(&ctx_->ch_layout, in.NumChannel);
    lockStaticInit();
    rc = api_->avcodec_open2(ctx_, codec, nullptr);
    unlockStaticInit();
  }
  if (rc < 0) {
    if (openFailureNamesChannels())
      LOG4CPLUS_ERROR(mediaPlayerLogger(), "avcodec_open(): failed, channels: " << format_->NumChannel);
    else
      LOG4CPLUS_ERROR(mediaPlayerLogger(), "avcodec_open(): failed");
    closeCodec();
    return false;
  }
  // Set before the callback runs: if decodedFormat() raises, the codec is still marked open.
  open_ = true;
  output_ = newMediaSampleRec();
  output_->body.reserve(kOutputCapacity);
  callback_->decodedFormat(newPcmFormat(format_->NumChannel, format_->SamplesPerSec));
  return true;
}

int FFAudioDecoder::send(const MediaSampleRec& sample) {
  const std::size_t size = sample.body.size();
  // The packet size is an int and the library adds padding to it, so the sum of both must fit.
  if (size > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return AVERROR(EINVAL);
  // A packet of our own keeps the library's read-ahead inside zeroed memory.
  int rc = api_->av_new_packet(packet_, static_cast<int>(size));
  if (rc < 0) return rc;
  std::memcpy(packet_->data, sample.body.data(), size);
  rc = api_->avcodec_send_packet(ctx_, packet_);
  api_->av_packet_unref(packet_);
  return rc;
}

void FFAudioDecoder::decodeSample(MediaSampleRec& sample) {
  if (!open_ || sample.body.empty()) return;
  int rc = send(sample);
  // EAGAIN means the packet was not accepted because decoded frames are still waiting; once they
  // are drained, the same sample is sent again.
  if (rc == AVERROR(EAGAIN)) {
    // Blocks left over from a sample whose callback failed half way go first.
    drain();
    rc = send(sample);
  }
  if (rc < 0) {
    LOG4CPLUS_WARN(mediaPlayerLogger(), codecName_ << " " << decodeCallName() << " error: " << rc);
    return;
  }
  drain();
}

void FFAudioDecoder::drain() {
  for (;;) {
    const int rc = api_->avcodec_receive_frame(ctx_, frame_);
    // EAGAIN here is the normal end: the decoder needs another packet before it can yield more.
    // One packet may give no frame or several.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
    if (rc < 0) {
      LOG4CPLUS_WARN(mediaPlayerLogger(), codecName_ << " " << decodeCallName() << " error: " << rc);
      return;
    }
    const bool ok = toInterleavedS16(*frame_, output_->body);
    // The PCM is already copied, so the frame is released before the callback, which may raise.
    api_->av_frame_unref(frame_);
    if (ok && !output_->body.empty()) callback_->outputSample(*output_);
  }
}

}  // namespace ks
