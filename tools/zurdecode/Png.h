// Writes 24-bit pictures (B, G, R rows, top-down) as PNG files.
#pragma once

#include <cstdint>
#include <string>

namespace ks::zurdecode {

// False when the file cannot be written.
bool writeBgrPng(const std::string& path, const std::uint8_t* bgr, int width, int height, int stride);

}  // namespace ks::zurdecode
