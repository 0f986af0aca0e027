// 24-bit RGB pictures read from and written to PNG files through libpng.
// Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ks::tools {

struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // rows of width * 3 bytes, top-down
};

// False with libpng's reason in `error`.
bool readPng(const std::string& path, RgbPicture& picture, std::string& error);
bool writePng(const std::string& path, const RgbPicture& picture, std::string& error);

}  // namespace ks::tools
