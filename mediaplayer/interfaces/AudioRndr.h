// Audio renderers play a stream's sound; owned by the viewer that shows the
// stream and used by its thread only. The records handed in are lent for
// the call.
#pragma once

namespace ks {

class MediaSampleRec;
class WaveFormRec;

class AudioRndr {
 public:
  virtual ~AudioRndr() = default;
  virtual void start() = 0;
  // Wave data in the renderer's format.
  virtual void inputWaveForm(const WaveFormRec& wave) = 0;
  virtual void inputSample(MediaSampleRec& sample) = 0;
  virtual void setEnabled(bool enabled) = 0;
};

}  // namespace ks
