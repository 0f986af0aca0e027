// Audio decoders: compressed samples in, PCM blocks out to a callback.
// Owned by the compressed-audio renderer and used by its thread only.
#pragma once

#include <memory>
#include <string>

namespace ks {

class MediaSampleRec;
class WaveFormatExRec;

class AudioDecoderCallback {
 public:
  virtual ~AudioDecoderCallback() = default;
  // The PCM format, before the first block and when it changes.
  virtual void decodedFormat(std::unique_ptr<WaveFormatExRec> format) = 0;
  // One PCM block; borrowed: the decoder reuses the sample.
  virtual void outputSample(MediaSampleRec& sample) = 0;
};

class AudioDecoder {
 public:
  AudioDecoder();
  virtual ~AudioDecoder();
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;

  // Keeps the name and the callback (not owned), takes the format, then init.
  bool open(const std::string& codecName, std::unique_ptr<WaveFormatExRec> format, AudioDecoderCallback* callback);
  virtual bool init() { return true; }
  // The sample is borrowed.
  virtual void decodeSample(MediaSampleRec& sample) = 0;

 protected:
  AudioDecoderCallback* callback_ = nullptr;
  std::unique_ptr<WaveFormatExRec> format_;
  std::string codecName_;
};

}  // namespace ks
