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

// A segment's codec header (its VideoHeader's body), to go in front of the
// first block after a decoder opens and then never again: `pending` is
// cleared. Empty when the segment has none or it has gone in already.
struct CodecHeaderBytes {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};
template <typename Segment>
CodecHeaderBytes takeCodecHeader(bool& pending, const Segment* segment) {
  if (!pending) return {};
  pending = false;
  if (!segment || !segment->VideoHeader) return {};
  return {bodyBytes(segment->VideoHeader->body), bodySize(segment->VideoHeader->body)};
}

}  // namespace ks
