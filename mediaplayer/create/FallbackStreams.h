// The decoders creation falls back to when nothing decodes a codec: streams
// that republish the header (unchanged, or as "NS:CodecError") and pass
// control samples or every sample on, and a frame decoder that does
// nothing. Owned and driven like any decoder.
#pragma once

#include "mediaplayer/interfaces/MatrixDecoder.h"
#include "mediaplayer/interfaces/MediaStreamDecoder.h"

namespace ks {

// Status pseudo-codecs ("NS:...") and streams without a header: the header
// is republished unchanged and only control samples go on.
class Mx3_NoSignalStream : public MediaStreamDecoder {
 public:
  void start() override;
  void inputSample(std::unique_ptr<MediaSampleRec> sample) override;

 protected:
  // Hands a clone of the header (if any) to the sink with `codec`, or
  // unchanged when it is null; then ends the run in run mode.
  void announce(const char* codec);
};

// Codecs nothing decodes: the header goes on as "NS:CodecError".
class Mx3_CodecErrorStream : public Mx3_NoSignalStream {
 public:
  void start() override;
};

// "VideoPreview": every sample goes on as it is.
class Mx3_PassthroughStream : public Mx3_NoSignalStream {
 public:
  void inputSample(std::unique_ptr<MediaSampleRec> sample) override;
};

class DummyMatrixDecoder : public MatrixDecoder {
 public:
  void init() override {}
  const char* decoderName() const override { return "none"; }
  std::int32_t decodeSample(MediaSampleRec&, std::int32_t) override { return 0; }
};

}  // namespace ks
