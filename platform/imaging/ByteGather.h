// Internal to the imaging layer: rows of destination bytes each taken from
// a fixed offset in a source row (the nearest resize of grey pictures, and
// of packed 4:2:2, which takes luma and chroma from different pixels),
// planned once per picture and then made row after row. A plan belongs to
// one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/imaging/Ipp.h"

namespace ks::ipp::detail {

class ByteGather {
 public:
  // Sixteen destination bytes whose sources lie within 32 bytes from
  // `start` are two byte shuffles of the two 16-byte halves there; a
  // control byte with its high bit set gives 0, so the halves' results
  // are or-ed. start < 0: the chunk is spread wider and taken byte by byte.
  struct Chunk {
    int start;
    std::uint8_t low[16], high[16];
  };

  // Destination byte i is taken from source byte offsets[i]; every offset
  // lies in [0, srcBytes).
  void plan(const std::vector<int>& offsets, int srcBytes);
  void row(const Ipp8u* src, Ipp8u* dst) const;

 private:
  std::vector<int> offsets_;
  std::vector<Chunk> chunks_;
};

}  // namespace ks::ipp::detail
