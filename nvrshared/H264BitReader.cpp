#include "nvrshared/H264BitReader.h"

#include <algorithm>
#include <cstdint>

namespace ks {
namespace {

constexpr std::uint32_t mask(int n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u; }

}  // namespace

void H264BitReader::init(const void* buffer, std::size_t length) {
  data_ = static_cast<const std::uint8_t*>(buffer);
  length_ = data_ ? length : 0;
  pos_ = 0;
  left_ = 8;
}

std::uint32_t H264BitReader::readBits(int n) {
  if (n > 32) n = 32;
  std::uint32_t v = 0;
  while (n > 0 && pos_ < length_) {
    const std::uint32_t byte = data_[pos_];
    if (n <= left_) {
      v |= (byte >> (left_ - n)) & mask(n);
      left_ -= n;
      if (left_ == 0) {
        ++pos_;
        left_ = 8;
      }
      return v;
    }
    n -= left_;
    v |= (byte & mask(left_)) << n;
    ++pos_;
    left_ = 8;
  }
  // Bits past the end read as zero: what was read keeps its high positions.
  return v;
}

std::uint32_t H264BitReader::readUE() {
  int zeros = 0;
  while (pos_ < length_) {
    const bool bit = (data_[pos_] >> (left_ - 1)) & 1;
    if (--left_ == 0) {
      ++pos_;
      left_ = 8;
    }
    if (bit) break;
    if (pos_ >= length_ || zeros == 32) break;
    ++zeros;
  }
  // 32 zeros make a code whose value does not fit: it saturates.
  const std::uint64_t v = static_cast<std::uint64_t>(readBits(zeros)) + (std::uint64_t{1} << zeros) - 1;
  return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

std::int32_t H264BitReader::readSE() {
  const std::uint32_t k = readUE();
  // The saturated code 0xFFFFFFFF would be 2^31: it stays the largest int32.
  const std::int64_t half = std::min<std::int64_t>((static_cast<std::int64_t>(k) + 1) / 2, INT32_MAX);
  return static_cast<std::int32_t>(k & 1 ? half : -half);
}

// The position may pass the end; every later read then gives zero bits.
void H264BitReader::skipBits(std::size_t n) {
  const std::size_t used = static_cast<std::size_t>(8 - left_);
  if (n > SIZE_MAX - used || (used + n) / 8 > length_ - std::min(pos_, length_)) {
    pos_ = length_;
    left_ = 8;
    return;
  }
  const std::size_t total = used + n;
  pos_ += total / 8;
  left_ = 8 - static_cast<int>(total % 8);
}

}  // namespace ks
