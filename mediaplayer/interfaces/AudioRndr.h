// Audio renderers play PCM; owned by the stream that plays the audio.
#pragma once

#include <memory>

namespace ks {

class MediaSampleRec;
class WaveFormRec;

class AudioRndr {
 public:
  virtual ~AudioRndr() = default;
  virtual void start() = 0;
  virtual void inputWaveForm(std::unique_ptr<WaveFormRec> wave) = 0;
  virtual void inputSample(std::unique_ptr<MediaSampleRec> sample) = 0;
  virtual void setEnabled(bool enabled) = 0;
};

}  // namespace ks
