#include "mediaplayer/audio/FaadAudioDecoder.h"

#include <neaacdec.h>

#include <algorithm>
#include <cstdint>

#include "mediaplayer/audio/PcmOutput.h"
#include "mediaplayer/common/MediaPlayerLog.h"
#include "mediaplayer/common/MediaRecords.h"

// The library is set up from the first bytes of a stream and keeps that
// layout: a frame it refuses may be the first of a new layout, so the
// library is set up again from that frame before the frame counts as
// damaged. A damaged frame costs the rest of its sample; the library starts
// afresh from the next sample that carries bytes, so playback goes on.

namespace ks {
namespace {

// The channel configuration of an ADTS frame header; 0 for bytes that are
// no such header (or whose layout a program configuration gives).
int adtsChannels(const unsigned char* data, std::size_t size) {
  if (size < 4 || data[0] != 0xff || (data[1] & 0xf6) != 0xf0) return 0;
  return ((data[2] & 0x01) << 2) | (data[3] >> 6);
}

// The first of every two 16-bit samples: a mono stream that the library
// handed out as two identical channels gets its one channel back.
void firstOfTwo(const std::int16_t* pcm, std::size_t samples, MediaPayload& out) {
  out.resizeForOverwrite(samples / 2 * 2);
  auto* dst = reinterpret_cast<std::int16_t*>(out.mutableData());
  for (std::size_t i = 0; i < samples / 2; ++i) dst[i] = pcm[2 * i];
}

}  // namespace

FaadAudioDecoder::FaadAudioDecoder() = default;

FaadAudioDecoder::~FaadAudioDecoder() { close(); }

void FaadAudioDecoder::close() {
  if (handle_) NeAACDecClose(static_cast<NeAACDecHandle>(handle_));
  handle_ = nullptr;
}

bool FaadAudioDecoder::init() {
  close();
  state_ = kNotInitialised;
  auto* h = NeAACDecOpen();
  handle_ = h;
  NeAACDecConfigurationPtr config = h ? NeAACDecGetCurrentConfiguration(h) : nullptr;
  if (config) {
    config->outputFormat = FAAD_FMT_16BIT;
    config->downMatrix = 1;
  }
  if (!config || NeAACDecSetConfiguration(h, config) == 0) {
    state_ = kFailed;
    LOG4CPLUS_WARN(mediaPlayerLogger(), codecName_ << " NeAACDecSetConfiguration() failed");
    return false;
  }
  return true;
}

long FaadAudioDecoder::initFrom(unsigned char* data, std::size_t size) {
  unsigned long rate = 0;
  unsigned char channels = 0;
  const long ret = NeAACDecInit(static_cast<NeAACDecHandle>(handle_), data, size, &rate, &channels);
  if (ret < 0) {
    LOG4CPLUS_WARN(mediaPlayerLogger(), codecName_ << " NeAACDecInit() error, ret: " << ret);
    init();
    return -1;
  }
  LOG4CPLUS_INFO(mediaPlayerLogger(), codecName_ << " NeAACDecInit() okay: sr: " << rate << ", nch: "
                                                 << int{channels} << ", ret: " << ret);
  state_ = kRunning;
  if (!output_) {
    output_ = newMediaSampleRec();
    output_->Id = codecName_;
    output_->F = 50;
  }
  return ret;
}

void FaadAudioDecoder::decodeSample(MediaSampleRec& sample) {
  const std::size_t size = sample.body.size();
  if (state_ == kFailed || size == 0) return;
  auto* data = reinterpret_cast<unsigned char*>(sample.body.mutableData());
  std::size_t consumed = 0;
  bool setUpHere = state_ == kNotInitialised;
  if (setUpHere) {
    const long skip = initFrom(data, size);
    if (skip < 0) return;
    consumed = std::min(size, static_cast<std::size_t>(skip));
  }
  while (consumed < size) {
    const int frameChannels = adtsChannels(data + consumed, size - consumed);
    NeAACDecFrameInfo info{};
    void* pcm = NeAACDecDecode(static_cast<NeAACDecHandle>(handle_), &info, data + consumed, size - consumed);
    if (!pcm || info.error) {
      if (!setUpHere) {
        // The library refuses a stream whose layout changes: it is set up
        // again from this frame, and only a frame that then fails is lost.
        setUpHere = true;
        if (!init()) return;
        const long skip = initFrom(data + consumed, size - consumed);
        if (skip < 0) return;
        consumed += std::min(size - consumed, static_cast<std::size_t>(skip));
        continue;
      }
      LOG4CPLUS_WARN(mediaPlayerLogger(), codecName_ << " NeAACDecDecode() error: " << int{info.error}
                                                     << ", msg: " << NeAACDecGetErrorMessage(info.error));
      // Set up afresh from the next sample that carries bytes.
      init();
      return;
    }
    // Built with parametric stereo, the library widens every mono stream to
    // two identical channels in case stereo turns up later; until it does
    // (the frame says so), the stream keeps the one channel it has.
    const bool widenedMono = frameChannels == 1 && info.channels == 2 && info.ps == 0;
    const auto channels = widenedMono ? 1 : static_cast<std::int32_t>(info.channels);
    const auto rate = static_cast<std::int32_t>(info.samplerate);
    if (outFormat_ && (outFormat_->NumChannel != channels || outFormat_->SamplesPerSec != rate)) outFormat_.reset();
    if (!outFormat_) {
      outFormat_ = newPcmFormat(channels, rate);
      callback_->decodedFormat(outFormat_->clone());
    }
    // The library holds back its first frame, which then decodes to nothing.
    if (info.samples > 0) {
      if (widenedMono)
        firstOfTwo(static_cast<const std::int16_t*>(pcm), info.samples, output_->body);
      else
        output_->body.assign({static_cast<const char*>(pcm), info.samples * 2});
      callback_->outputSample(*output_);
    }
    if (info.bytesconsumed == 0) break;
    consumed += info.bytesconsumed;
  }
}

}  // namespace ks
