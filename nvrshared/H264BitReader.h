// Reads an H.264 bit string most significant bit first: fixed-width fields
// and the Exp-Golomb codes ue(v) and se(v). It reads the bytes as given;
// callers remove emulation-prevention bytes first. The input comes from the
// network, so no read goes past the buffer: bits beyond it read as 0. A plain
// value that does not own the buffer; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ks {

class H264BitReader {
 public:
  H264BitReader() = default;
  H264BitReader(const void* buffer, std::size_t length) { init(buffer, length); }

  void init(const void* buffer, std::size_t length);
  // The next n bits (n above 32 reads 32); missing low bits are 0.
  std::uint32_t readBits(int n);
  // 0xFFFFFFFF when 32 or more leading zeros make the code too long.
  std::uint32_t readUE();
  std::int32_t readSE();
  void skipBits(std::size_t n);

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t length_ = 0;
  std::size_t pos_ = 0;  // byte index; may pass the end after skipBits
  int left_ = 8;         // unread bits of the byte at pos_, 1 to 8
};

}  // namespace ks
