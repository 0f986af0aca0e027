/*
 * Builds the whole PNG in memory, from reordered rows through one zlib stream to framed chunks,
 * and opens the file only then, so a failed compression leaves an existing file untouched.
 */
#include "tools/zurdecode/Png.h"

#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace ks::zurdecode {
namespace {

// Most significant byte first, as PNG wants: 640 is appended as 00 00 02 80.
void put32(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xff);
}

// The CRC covers the four type bytes and the data, but not the length.
void chunk(std::string& out, const char* type, const std::string& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  put32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

bool writeBgrPng(const std::string& path, const std::uint8_t* bgr, int width, int height, int stride) {
  // Filter byte 0 then R, G, B per pixel, per row.
  std::vector<std::uint8_t> raw;
  raw.reserve(static_cast<std::size_t>(width * 3 + 1) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    const std::uint8_t* row = bgr + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      raw.push_back(row[3 * x + 2]);
      raw.push_back(row[3 * x + 1]);
      raw.push_back(row[3 * x]);
    }
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) !=
      Z_OK)
    return false;
  // compressBound gave only an upper limit; uncut, the spare zeros would end up in IDAT.
  packed.resize(packedSize);
  std::string header;
  put32(header, static_cast<std::uint32_t>(width));
  put32(header, static_cast<std::uint32_t>(height));
  // The explicit count keeps the zero bytes, where a plain C string would end.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter set, no interlace
  std::string file("\x89PNG\r\n\x1a\n", 8);
  chunk(file, "IHDR", header);
  chunk(file, "IDAT", packed);
  chunk(file, "IEND", "");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  // Closing comes first, so it happens even after a short write, and a failed final flush also
  // gives false.
  return std::fclose(f) == 0 && ok;
}

}  // namespace ks::zurdecode
