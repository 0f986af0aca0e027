// Geometry and colour types shared by the window, drawing and Direct3D
// layers. Header-only; any thread.
#pragma once

#include <cstdint>

#include "platform/base/WinBase.h"

namespace ks::win {

using LONG = std::int32_t;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using INT = int;
using ULONG = std::uint32_t;

struct POINT {
  LONG x = 0;
  LONG y = 0;
};

struct SIZE {
  LONG cx = 0;
  LONG cy = 0;
};

// Right and bottom are exclusive.
struct RECT {
  LONG left = 0;
  LONG top = 0;
  LONG right = 0;
  LONG bottom = 0;
};

constexpr bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline BOOL IsRectEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// 0x00BBGGRR.
using COLORREF = DWORD;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return COLORREF{r} | (COLORREF{g} << 8) | (COLORREF{b} << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>(c >> 8); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>(c >> 16); }
// A palette index of an 8-bit bitmap, given where a colour is expected.
constexpr COLORREF DIBINDEX(WORD n) { return 0x10FF0000u | n; }
constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;

constexpr int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  const std::int64_t p = std::int64_t{number} * numerator;
  // Rounded half away from zero, as callers that scale sizes expect.
  const std::int64_t half = (denominator < 0 ? -denominator : denominator) / 2;
  const std::int64_t q = ((p < 0) != (denominator < 0)) ? (p - half) / denominator
                                                         : (p + half) / denominator;
  return q > INT32_MAX || q < INT32_MIN ? -1 : static_cast<int>(q);
}

}  // namespace ks::win

namespace ks::win {

// Drawing handles: device contexts and drawing objects share one table of
// positive numbers from 0x10000 up, so the small system-colour brush values
// of window classes (COLOR_BTNFACE + 1) never name an object.
using HGDIOBJ = std::uint32_t;
using HDC = std::uint32_t;
using HPEN = HGDIOBJ;
using HBRUSH = HGDIOBJ;
using HFONT = HGDIOBJ;
using HBITMAP = HGDIOBJ;

}  // namespace ks::win
