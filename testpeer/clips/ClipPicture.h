// The pictures of the demo recorder's clips: a moving background with the
// channel number and the frame counter in large seven-segment digits, so a
// viewer's output can be checked by eye and read back by pixels
// (`readPictureDigits`). Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace ks::peer {

// One 4:2:0 picture, planes packed without padding (Y, then U, then V).
struct YuvPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> data;

  YuvPicture(int w, int h);
  std::uint8_t* y() { return data.data(); }
  std::uint8_t* u() { return data.data() + width * height; }
  std::uint8_t* v() { return u() + (width / 2) * (height / 2); }
  const std::uint8_t* y() const { return data.data(); }
};

// Draws frame `frame` of channel `channel`: the channel number (two digits)
// on the upper row, the frame counter (four digits, modulo 10000) below.
// Width and height must be even and at least 64x48.
void drawClipPicture(YuvPicture& picture, int channel, int frame);

// What a picture shows, read from its luma plane (`width` x `height`,
// `stride` bytes per row); null when a digit cell holds no digit.
struct PictureDigits {
  int channel = 0;
  int frame = 0;
};
std::optional<PictureDigits> readPictureDigits(const std::uint8_t* luma, int width, int height, int stride);

}  // namespace ks::peer
