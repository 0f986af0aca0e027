// The base of every plug-in frame decoder: the decoded picture size, the
// two values a transform host keeps about its output, a flush that drops
// decoder state, and the announcement of the output segment built from
// them. Owned and driven like any frame decoder.
#pragma once

#include <cstdint>

#include "mediaplayer/interfaces/MatrixDecoder.h"

namespace ks {

class Mf_MatrixDecoderBare : public MatrixDecoder {
 public:
  // Output layouts a transform host can be given.
  enum Subtype : std::int32_t { kSubtypeNone = 0, kSubtypeYuy2 = 1, kSubtypeYv12 = 2 };

  // Drops what the decoder keeps from earlier pictures; nothing by default.
  virtual void flush() {}

  // A new output segment ("RawVideo", the header's Id, Segment and SegMeta,
  // "RGB/C3" or "YUY2/C2" at width x height); the site gets a copy.
  void announceOutputSegment();

 protected:
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t outputBufferSize_ = 0;
  std::int32_t outputSubtype_ = kSubtypeNone;
};

}  // namespace ks
