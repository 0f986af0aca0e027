// A DIB section in a memory context of its own, for the drawing tests to
// draw into and read back. Test thread only.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/gfx/gdi/FontLibrary.h"
#include "platform/gfx/gdi/Gdi.h"

namespace ks::win::gditest {

// Top-down, 8, 16, 24 or 32 bits.
struct Dib {
  Dib(int w, int h, int bits = 32) : width(w), height(h), bitCount(bits) {
    BITMAPV5HEADER header;
    header.base.biWidth = w;
    header.base.biHeight = -h;
    header.base.biBitCount = static_cast<WORD>(bits);
    dc = CreateCompatibleDC(0);
    bitmap = CreateDIBSection(dc, reinterpret_cast<const BITMAPINFO*>(&header), DIB_RGB_COLORS, &data, nullptr, 0);
    SelectObject(dc, bitmap);
    stride = ((bits / 8) * w + 3) / 4 * 4;
  }
  ~Dib() {
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  Dib(const Dib&) = delete;
  Dib& operator=(const Dib&) = delete;

  // 0x00RRGGBB of a 24- or 32-bit pixel.
  std::uint32_t at(int x, int y) const {
    const auto* p = static_cast<const std::uint8_t*>(data) + y * stride + (bitCount / 8) * x;
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
  }
  std::uint8_t byteAt(int x, int y) const { return static_cast<const std::uint8_t*>(data)[y * stride + x]; }
  // '#' where the pixel is `ink`, '.' elsewhere.
  std::vector<std::string> picture(RECT r, std::uint32_t ink) const {
    std::vector<std::string> rows;
    for (int y = r.top; y < r.bottom; ++y) {
      std::string row;
      for (int x = r.left; x < r.right; ++x) row += at(x, y) == ink ? '#' : '.';
      rows.push_back(row);
    }
    return rows;
  }
  void fill(COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    RECT all{0, 0, width, height};
    FillRect(dc, &all, b);
    DeleteObject(b);
  }
  bool sameAs(const Dib& other) const {
    return other.stride == stride && other.height == height &&
           std::memcmp(data, other.data, static_cast<std::size_t>(stride) * height) == 0;
  }

  int width, height, bitCount, stride;
  HDC dc;
  HBITMAP bitmap;
  void* data = nullptr;
};

inline HFONT createFont(LONG height, LONG weight, const char16_t* face = u"", BYTE underline = 0) {
  LOGFONTW lf;
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfUnderline = underline;
  lf.lfCharSet = DEFAULT_CHARSET;
  for (int i = 0; face[i] && i < 31; ++i) lf.lfFaceName[i] = face[i];
  return CreateFontIndirectW(&lf);
}

// While it lives, text finds its fonts only in `dir` (none there: the
// built-in font); the earlier fonts come back at its end.
class ScopedFontDir {
 public:
  explicit ScopedFontDir(const std::string& dir) {
    if (const char* old = std::getenv("ZUR_FONT_DIR")) old_ = old;
    ::setenv("ZUR_FONT_DIR", dir.c_str(), 1);
    gdi::FontLibrary::reload();
  }
  ~ScopedFontDir() {
    if (old_)
      ::setenv("ZUR_FONT_DIR", old_->c_str(), 1);
    else
      ::unsetenv("ZUR_FONT_DIR");
    gdi::FontLibrary::reload();
  }
  ScopedFontDir(const ScopedFontDir&) = delete;
  ScopedFontDir& operator=(const ScopedFontDir&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace ks::win::gditest
