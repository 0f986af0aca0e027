// Byte access to the binary bodies of media records, whatever container
// the records keep them in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ks {

template <typename Body>
const std::uint8_t* bodyBytes(const Body& b) {
  return reinterpret_cast<const std::uint8_t*>(b.data());
}

template <typename Body>
std::size_t bodySize(const Body& b) {
  return b.size();
}

template <typename Body>
void setBody(Body& b, const std::uint8_t* data, std::size_t size) {
  b.clear();
  b.append(reinterpret_cast<const char*>(data), size);
}

}  // namespace ks
