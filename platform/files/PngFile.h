// 24-bit pictures read from and written to PNG files through libpng: the
// one PNG road of the project (window snapshots, the picture tools). Any
// thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ks::win {

struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // rows of width * 3 bytes, top-down
};

// False with libpng's reason in `error`.
bool readPng(const std::string& path, RgbPicture& picture, std::string& error);
// Files made as writePrivateFile makes them (PrivateFile.h): 0600, renamed
// into place, a link or a fifo at the name replaced. False with the reason
// alone in `error`, libpng's or the system's.
bool writePng(const std::string& path, const RgbPicture& picture, std::string& error);
// To a file open for writing, which stays open.
bool writePng(std::FILE* file, const RgbPicture& picture, std::string& error);
// Rows of blue, green, red, `stride` bytes apart, top-down.
bool writeBgrPng(const std::string& path, const std::uint8_t* bgr, int width, int height, int stride,
                 std::string& error);

}  // namespace ks::win
