#include "platform/imaging/ByteGather.h"

#include <immintrin.h>

#include <algorithm>

// A plain loop costs a load of the offset, a load and a store per byte and
// does not vectorise; with the byte shuffles of SSSE3 (which every x86-64
// machine of the last fifteen years has) sixteen bytes cost about as much
// as two.

namespace ks::ipp::detail {

namespace {

constexpr int kChunk = 16;

void bytesAt(const Ipp8u* src, const int* offsets, int n, Ipp8u* dst) {
  for (int i = 0; i < n; ++i) dst[i] = src[offsets[i]];
}

__attribute__((target("ssse3"))) void shuffledChunks(const Ipp8u* src, const ByteGather::Chunk* chunks, int count,
                                                     const int* offsets, Ipp8u* dst) {
  for (int c = 0; c < count; ++c, offsets += kChunk, dst += kChunk) {
    const ByteGather::Chunk& chunk = chunks[c];
    if (chunk.start < 0) {
      bytesAt(src, offsets, kChunk, dst);
      continue;
    }
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + chunk.start));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + chunk.start + kChunk));
    const __m128i bytes =
        _mm_or_si128(_mm_shuffle_epi8(low, _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk.low))),
                     _mm_shuffle_epi8(high, _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk.high))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), bytes);
  }
}

bool haveShuffles() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return have;
}

}  // namespace

void ByteGather::plan(const std::vector<int>& offsets, int srcBytes) {
  offsets_ = offsets;
  chunks_.clear();
  if (!haveShuffles()) return;
  const int chunks = static_cast<int>(offsets.size()) / kChunk;
  chunks_.resize(static_cast<std::size_t>(chunks));
  for (int c = 0; c < chunks; ++c) {
    Chunk& chunk = chunks_[c];
    const auto first = offsets.begin() + c * kChunk;
    const auto [lo, hi] = std::minmax_element(first, first + kChunk);
    // Both halves are read whole, so the window must lie inside the row.
    chunk.start = std::min(*lo, srcBytes - 2 * kChunk);
    if (chunk.start < 0 || *hi - chunk.start >= 2 * kChunk) {
      chunk.start = -1;
      continue;
    }
    for (int i = 0; i < kChunk; ++i) {
      const int at = first[i] - chunk.start;
      chunk.low[i] = static_cast<std::uint8_t>(at < kChunk ? at : 0x80);
      chunk.high[i] = static_cast<std::uint8_t>(at >= kChunk ? at - kChunk : 0x80);
    }
  }
}

void ByteGather::row(const Ipp8u* src, Ipp8u* dst) const {
  const int shuffled = static_cast<int>(chunks_.size()) * kChunk;
  if (shuffled) shuffledChunks(src, chunks_.data(), static_cast<int>(chunks_.size()), offsets_.data(), dst);
  bytesAt(src, offsets_.data() + shuffled, static_cast<int>(offsets_.size()) - shuffled, dst + shuffled);
}

}  // namespace ks::ipp::detail
