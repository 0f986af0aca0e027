// AAC decoder over FAAD2 (16-bit output, 5.1 mixed down to stereo, mono
// kept mono). The decoder is set up from the first sample that carries
// bytes, and each sample may hold several frames. Owned by the
// compressed-audio renderer and used by its thread only.
#pragma once

#include <cstddef>
#include <memory>

#include "mediaplayer/interfaces/AudioDecoder.h"

namespace ks {

class FaadAudioDecoder : public AudioDecoder {
 public:
  FaadAudioDecoder();
  ~FaadAudioDecoder() override;

  bool init() override;
  void decodeSample(MediaSampleRec& sample) override;

 private:
  enum State { kNotInitialised = 0, kRunning = 1, kFailed = 2 };

  void close();
  // Sets the library up from the stream's first bytes; the bytes of
  // header it consumed, or -1 (then the library waits for other bytes).
  long initFrom(unsigned char* data, std::size_t size);

  void* handle_ = nullptr;  // NeAACDecHandle
  State state_ = kNotInitialised;
  std::unique_ptr<WaveFormatExRec> outFormat_;
  std::unique_ptr<MediaSampleRec> output_;
};

}  // namespace ks
