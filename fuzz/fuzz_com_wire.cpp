// The remoting frame reader and message decoder over arbitrary bytes: the
// stream is cut into frames under a small limit, and each body is decoded;
// nothing may read past a body or allocate what the body cannot hold.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/com/remoting/Wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ks::com::remoting;
  FrameReader reader(1 << 16);
  // Arrive in two pieces, as a socket may deliver them.
  const std::size_t half = size / 2;
  reader.append(data, half);
  std::vector<std::uint8_t> body;
  auto drain = [&] {
    for (;;) {
      const auto status = reader.next(body);
      if (status != FrameReader::Status::Frame) return status;
      WireMessage m;
      decodeMessage(body, m);
    }
  };
  if (drain() == FrameReader::Status::TooLarge) return 0;
  reader.append(data + half, size - half);
  drain();
  // Each input is also one body on its own.
  WireMessage m;
  decodeMessage(std::span(data, size), m);
  return 0;
}
