// Base of the stream decoders whose codecs predict pictures from earlier
// ones. It decides per sample, from the configuration, whether to decode
// at once or hold the sample for a backward run, replays held samples in
// the order a backward run needs, ends runs, and reopens the codec when a
// decode fails. Owned and driven like any stream decoder.
#pragma once

#include <deque>
#include <memory>

#include "mediaplayer/interfaces/MediaStreamDecoder.h"

namespace ks {

class Mx3_PredictiveDecodingStream : public MediaStreamDecoder {
 public:
  ~Mx3_PredictiveDecodingStream() override;

  void inputSample(std::unique_ptr<MediaSampleRec> sample) override;

 protected:
  // Decodes (or passes on) the sample and emits the results; may raise.
  virtual void decodeSample(std::unique_ptr<MediaSampleRec> sample) = 0;
  // (Re)creates the codec state from the header copy; may raise.
  virtual void openDecoder() = 0;
  // Drops what the codec keeps from earlier pictures.
  virtual void flushDecoder() = 0;

 private:
  void backward(std::unique_ptr<MediaSampleRec> sample, std::int32_t kind, std::int32_t tag);

  // Dependent samples of a backward run waiting for their key frame; taken
  // from the back.
  std::deque<std::unique_ptr<MediaSampleRec>> queue_;
};

}  // namespace ks
