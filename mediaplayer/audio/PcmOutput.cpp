/*
 * Fills in the format record that audio decoders announce ahead of their PCM blocks.
 */
#include "mediaplayer/audio/PcmOutput.h"

#include "mediaplayer/common/MediaRecords.h"

namespace ks {

std::unique_ptr<WaveFormatExRec> newPcmFormat(std::int32_t channels, std::int32_t samplesPerSec) {
  std::unique_ptr<WaveFormatExRec> f(newWaveFormatExRec());
  f->Format = "PCM";
  f->NumChannel = channels;
  f->SamplesPerSec = samplesPerSec;
  f->BitsPerSample = 16;
  // Bytes for one sample of every channel: stereo gives 4, so 48000 Hz makes 192000 bytes a
  // second.
  f->BlockAlign = channels * 16 / 8;
  f->AvgBytesPerSec = samplesPerSec * f->BlockAlign;
  return f;
}

}  // namespace ks
