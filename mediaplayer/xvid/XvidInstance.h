// One xvidcore decoder instance, as both MPEG-4 Part 2 decoders open it:
// created without a size (the size comes from the bitstream's video object
// layer), low-delay decoding, pictures written in the colour space and
// buffer the caller gives per call. Owned by its decoder; one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ks {

// The library version every request carries; only its major number is checked.
inline constexpr int kXvidVersion = 0x010201;

// xvidcore's one-time initialisation; idempotent, any thread.
void initXvid();

class XvidInstance {
 public:
  // What one decode call did.
  struct Result {
    int used = -1;  // bytes consumed, negative on error
    int type = 0;   // XVID_TYPE_VOL (-1), XVID_TYPE_NOTHING (0) or a picture type
    int width = 0;  // of the layer, when type is XVID_TYPE_VOL
    int height = 0;
  };

  XvidInstance() = default;
  ~XvidInstance() { destroy(); }
  XvidInstance(const XvidInstance&) = delete;
  XvidInstance& operator=(const XvidInstance&) = delete;

  // Destroys any previous instance; false when xvidcore makes none.
  bool create();
  void destroy();
  bool valid() const { return handle_ != nullptr; }

  // A copy of a block followed by the zero bytes xvidcore may read past its
  // end; valid until the next call.
  const std::uint8_t* padded(const std::uint8_t* data, std::size_t size);

  // Decodes from data; a picture is written to `plane` in `colourSpace`
  // (XVID_CSP_*) at `stride`. A null plane decodes without writing.
  Result decode(const std::uint8_t* data, std::size_t length, int colourSpace, std::uint8_t* plane, int stride);

 private:
  void* handle_ = nullptr;
  std::vector<std::uint8_t> input_;
};

}  // namespace ks
