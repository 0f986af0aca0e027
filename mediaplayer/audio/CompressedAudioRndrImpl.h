// Plays audio named "CA:" followed by a codec name: an audio decoder from
// the audio registry turns each sample into PCM, which an inner wave
// renderer plays; the inner renderer is made (again) whenever the decoder
// announces its format. Owned by the viewer that shows the stream and used
// by its thread only.
#pragma once

#include <memory>
#include <string>

#include "mediaplayer/audio/AudioRndrImpl.h"
#include "mediaplayer/interfaces/AudioDecoder.h"
#include "mediaplayer/interfaces/AudioRndr.h"

namespace ks {

class CompressedAudioRndrImpl final : public AudioRndr, public AudioDecoderCallback {
 public:
  // `format` must not be null.
  CompressedAudioRndrImpl(std::string name, std::unique_ptr<WaveFormatExRec> format);
  ~CompressedAudioRndrImpl() override;

  // Creates and opens the decoder; raises an AssertionException (after an
  // ERROR line) when no decoder serves the codec.
  void start() override;
  // Always raises: wave data has no place in a compressed stream.
  void inputWaveForm(const WaveFormRec& wave) override;
  // Raises when there is no decoder; an inner renderer that cannot start
  // raises through here too.
  void inputSample(MediaSampleRec& sample) override;
  void setEnabled(bool enabled) override;

  void decodedFormat(std::unique_ptr<WaveFormatExRec> format) override;
  void outputSample(MediaSampleRec& sample) override;

  // The renderer of the decoded PCM; null until the decoder names its format.
  const AudioRndrImpl* waveRenderer() const { return inner_.get(); }

 private:
  std::string name_;
  std::unique_ptr<WaveFormatExRec> format_;
  std::unique_ptr<AudioDecoder> decoder_;
  std::unique_ptr<AudioRndrImpl> inner_;
  bool enabled_ = true;
};

// A renderer for a stream's WaveFormatEx: compressed for "CA:" formats,
// plain wave otherwise, started. Null, after a WARN, when it cannot start.
std::unique_ptr<AudioRndr> createAudioRndrImpl(const std::string& name, std::unique_ptr<WaveFormatExRec> format);

}  // namespace ks
