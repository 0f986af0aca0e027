/*
 * Draws text, shapes and bitmap copies into small in-memory bitmaps and compares the pixels read
 * back with values worked out by hand. A device context keeps its selected pen, brush, font, modes
 * and earlier pixels from call to call, so the order of calls within a test matters. The text
 * tests built on the fixture hide the installed fonts, which fixes the glyph shapes and lets them
 * be compared pixel for pixel. The remaining tests cover row layout, edge rules for lines and
 * polygons, scaling, raster operations and the lifetime of drawing objects.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/gdi/Gdi.h"
#include "platform/tests/GdiDib.h"
#include "testsupport/TempDir.h"

namespace ks::win {
namespace {

using gditest::Dib;

// The built-in bitmap font's glyphs, with no fonts folder to find faces in.
class GdiBuiltinFont : public ::testing::Test {
  // Must be declared before `noFonts_`, which reads this folder's path while it is being built.
  // Members are destroyed in reverse order, so the earlier fonts are reloaded before this object
  // goes.
  test::TempDir empty_{"ks-nofonts"};
  gditest::ScopedFontDir noFonts_{empty_.dir().string()};
};

// The face name stays empty, so size and weight alone tell the test fonts apart.
HFONT font(LONG height, LONG weight) { return gditest::createFont(height, weight); }

// Five columns by seven rows, in the form `Dib::picture` returns, so a drawn glyph can be compared
// with it directly.
const std::vector<std::string> kSeven = {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."};
const std::vector<std::string> kZero = {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."};

// Each row of the glyph doubled across and down, as a scale-2 font draws it.
std::vector<std::string> doubled(const std::vector<std::string>& glyph) {
  // A 5 x 7 glyph comes out as 10 x 14: a row ".#" turns into "..##", pushed twice.
  std::vector<std::string> out;
  for (const auto& row : glyph) {
    std::string wide;
    for (char c : row) wide += std::string(2, c);
    out.push_back(wide);
    out.push_back(wide);
  }
  return out;
}

TEST_F(GdiBuiltinFont, DigitsDrawAsTheirGlyphsAtEveryScale) {
  // Negative heights ask for a character height. The built-in glyphs grow in whole steps, so -8
  // and -13 both give scale 1, and -15 and -21 both give scale 2.
  struct Case {
    LONG height;
    int scale;
  } cases[] = {{-8, 1}, {-13, 1}, {-15, 2}, {-21, 2}, {-27, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    Dib dib(80, 40);
    dib.fill(RGB(0, 0, 0));
    HFONT f = font(c.height, FW_NORMAL);
    SelectObject(dib.dc, f);
    SetBkMode(dib.dc, TRANSPARENT);
    SetTextColor(dib.dc, RGB(255, 0, 0));
    TextOutW(dib.dc, 3, 2, u"70", 2);
    const int s = c.scale;
    // The glyph rows start one leading row below the cell's top.
    const RECT seven{3, 2 + s, 3 + 5 * s, 2 + 8 * s};
    // The second digit starts one advance of 6 * s further right. At scale 2 it covers x 15..24
    // and y 4..17, which is the 10 x 14 pixels that `doubled` yields.
    const RECT zero{3 + 6 * s, 2 + s, 3 + 11 * s, 2 + 8 * s};
    std::vector<std::string> expect7 = kSeven, expect0 = kZero;
    if (s == 2) {
      expect7 = doubled(kSeven);
      expect0 = doubled(kZero);
    }
    if (s <= 2) {
      EXPECT_EQ(dib.picture(seven, 0xFF0000), expect7);
      EXPECT_EQ(dib.picture(zero, 0xFF0000), expect0);
    } else {
      // At scale 3 the top pixel row of the "7" stands for the whole glyph: its bar of five
      // becomes 5 * 3 = 15 pixels.
      EXPECT_EQ(dib.picture(RECT{3, 2 + s, 3 + 5 * s, 2 + s + 1}, 0xFF0000)[0], std::string(15, '#'));
    }
    DeleteObject(f);
  }
}

TEST_F(GdiBuiltinFont, BoldWidensStrokesAndTheAdvance) {
  Dib dib(40, 20);
  dib.fill(RGB(255, 255, 255));
  HFONT f = font(-13, FW_BOLD);
  SelectObject(dib.dc, f);
  SetBkMode(dib.dc, TRANSPARENT);
  SetTextColor(dib.dc, RGB(0, 0, 0));
  TextOutW(dib.dc, 0, 0, u"11", 2);
  // "1" is ".##.." on its second row; bold adds the pixel to its right and
  // one to the advance.
  EXPECT_EQ(dib.picture(RECT{0, 2, 14, 3}, 0x000000)[0], ".###....###...");
  SIZE size;
  // Measured with the bold font still selected: two advances of 6 + 1 make 14. The height stays at
  // the 10 rows of a regular cell, as bold widens strokes sideways.
  GetTextExtentPoint32W(dib.dc, u"11", 2, &size);
  EXPECT_EQ(size.cx, 14);
  EXPECT_EQ(size.cy, 10);
  DeleteObject(f);
}

TEST_F(GdiBuiltinFont, ShadowedStatusTextPutsRedOverBlack) {
  Dib dib(200, 60);
  dib.fill(RGB(0, 0, 255));
  HFONT f = font(-MulDiv(96, 160, 720), FW_BOLD);
  SelectObject(dib.dc, f);
  SetBkMode(dib.dc, TRANSPARENT);
  // The shadow goes first, since the red text drawn after it has to cover it where the two
  // overlap.
  SetTextColor(dib.dc, 0);
  TextOutW(dib.dc, 30, 30, u"I", 1);
  SetTextColor(dib.dc, RGB(255, 0, 0));
  TextOutW(dib.dc, 27, 27, u"I", 1);
  // Scale 2: the top bar of "I" is columns 1..3 (x 29..35 with bold) on rows 29..30.
  EXPECT_EQ(dib.at(29, 29), 0xFF0000u);
  EXPECT_EQ(dib.at(35, 30), 0xFF0000u);
  // The shadow's bar spans x 32..38 on rows 32..33, so x = 36 lies just past the red bar, which
  // ends at 35.
  EXPECT_EQ(dib.at(36, 32), 0x000000u);  // the shadow, three pixels down and right
  EXPECT_EQ(dib.at(10, 10), 0x0000FFu);
  DeleteObject(f);
}

TEST_F(GdiBuiltinFont, DrawTextPlacesLinesByItsFlags) {
  struct Case {
    // Expected places follow from the 6 x 10 cell in a 60 x 40 box. Centred, "AB" has its cell top
    // at (40 - 10) / 2 = 15 and its first ink one row lower, at 16. At the bottom right, "A"
    // starts at x = 54 with ink from row 40 - 10 + 1 = 31. In "&A" the prefix character takes no
    // space, so "A" stays at column 0.
    UINT format;
    const char16_t* text;
    int expectTop;   // top of the first glyph row, -1 for none drawn
    int expectLeft;
  } cases[] = {
      {DT_LEFT | DT_TOP, u"A", 1, 0},
      {DT_CENTER | DT_VCENTER | DT_SINGLELINE, u"AB", 15 + 1, (60 - 12) / 2},
      {DT_RIGHT | DT_BOTTOM | DT_SINGLELINE, u"A", 31, 60 - 6},
      {DT_NOFULLWIDTHCHARBREAK, u"x\nA", 11, 0},
      {DT_LEFT, u"&A", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Dib dib(60, 40);
    dib.fill(RGB(0, 0, 0));
    SelectObject(dib.dc, GetStockObject(ANSI_FIXED_FONT));
    SetTextColor(dib.dc, RGB(255, 255, 255));
    SetBkMode(dib.dc, TRANSPARENT);
    RECT r{0, 0, 60, 40};
    EXPECT_GT(DrawTextW(dib.dc, c.text, -1, &r, c.format), 0);
    // "A" has its apex at column 1 of its first row.
    int top = -1, left = -1;
    // Scans row by row for the first white pixel. The `break` leaves the inner loop, and `top` no
    // longer being negative ends the outer one.
    for (int y = 0; y < 40 && top < 0; ++y)
      for (int x = 0; x < 60; ++x)
        if (dib.at(x, y) == 0xFFFFFF && std::u16string(c.text) != u"x\nA") {
          top = y;
          left = x - 1;
          break;
        }
    // Here the "x" on the first line would be found first, so the scan skips this text and one
    // pixel of the second line is tested. That line's cell starts at y = 10 and its ink at 11.
    if (std::u16string(c.text) == u"x\nA") {
      EXPECT_EQ(dib.at(1, 11), 0xFFFFFFu);  // "A" on the second line
      continue;
    }
    EXPECT_EQ(top, c.expectTop);
    EXPECT_EQ(left, c.expectLeft);
  }
}

TEST_F(GdiBuiltinFont, OpaqueBackgroundFillsTheCellsWithTheBackgroundColour) {
  Dib dib(20, 20);
  dib.fill(RGB(0, 0, 255));
  SelectObject(dib.dc, GetStockObject(ANSI_FIXED_FONT));
  SetBkMode(dib.dc, OPAQUE);
  SetBkColor(dib.dc, RGB(0, 0, 0));
  SetTextColor(dib.dc, RGB(255, 255, 255));
  // A space has no ink, so whatever changes is background. The cell's corners (0, 0) and (5, 9)
  // turn black, while x = 6 keeps the blue.
  TextOutW(dib.dc, 0, 0, u" ", 1);
  EXPECT_EQ(dib.at(0, 0), 0u);
  EXPECT_EQ(dib.at(5, 9), 0u);
  EXPECT_EQ(dib.at(6, 0), 0x0000FFu);
}

TEST(GdiShapes, PlaceholderRectangleIsBlueWithABlackBorder) {
  Dib dib(320, 240, 24);
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  // The pen is centred on the rectangle's edge, so half of its 4 pixels fall outside the bitmap.
  // At the left, x = 0 and 1 are black and the brush shows from x = 2.
  HPEN black = CreatePen(PS_SOLID, 4, RGB(0, 0, 0));
  SelectObject(dib.dc, black);
  SelectObject(dib.dc, blue);
  Rectangle(dib.dc, 0, 0, 320, 240);
  auto px = [&](int x, int y) {
    const auto* p = static_cast<const std::uint8_t*>(dib.data) + y * dib.stride + 3 * x;
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
  };
  EXPECT_EQ(px(0, 0), 0u);
  EXPECT_EQ(px(1, 120), 0u);
  EXPECT_EQ(px(318, 239), 0u);
  EXPECT_EQ(px(2, 2), 0x0000FFu);
  EXPECT_EQ(px(160, 120), 0x0000FFu);
  EXPECT_EQ(px(316, 236), 0x0000FFu);
  // The same pixel (2, 2) as a raw byte: two strides down and 2 * 3 bytes in.
  EXPECT_EQ(static_cast<const std::uint8_t*>(dib.data)[3 * 2 + 2 * dib.stride], 255);  // blue comes first in memory
  DeleteObject(blue);
  DeleteObject(black);
}

TEST(GdiShapes, DibStridesPadRowsToFourBytes) {
  // The stride is the row's bytes rounded up to a multiple of 4: 350 * 3 = 1050 becomes 1052,
  // while 704 * 3 = 2112 already fits.
  struct Case {
    int width, bits, stride;
  } cases[] = {{704, 24, 2112}, {350, 24, 1052}, {5, 8, 8}, {5, 24, 16}, {3, 32, 12}};
  for (const Case& c : cases) {
    BITMAPINFO bmi{};
    bmi.bmiHeader.biWidth = c.width;
    // A negative height makes the rows top-down, so y = 1 is the second row in memory. With a
    // positive height it would be the first.
    bmi.bmiHeader.biHeight = -2;
    bmi.bmiHeader.biBitCount = static_cast<WORD>(c.bits);
    void* bits = nullptr;
    HBITMAP b = CreateDIBSection(0, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(b, 0u);
    HDC dc = CreateCompatibleDC(0);
    SelectObject(dc, b);
    SetPixel(dc, 0, 1, RGB(255, 255, 255));
    // Row 1 starts one stride in.
    EXPECT_EQ(static_cast<std::uint8_t*>(bits)[c.stride], 255) << c.width << "x" << c.bits;
    // The context goes first, so the bitmap is no longer selected anywhere when it is deleted.
    DeleteDC(dc);
    DeleteObject(b);
  }
  // 12 bits per pixel is not a supported depth, so creation has to fail with a zero handle.
  BITMAPINFO bad{};
  bad.bmiHeader.biWidth = 4;
  bad.bmiHeader.biHeight = 4;
  bad.bmiHeader.biBitCount = 12;
  EXPECT_EQ(CreateDIBSection(0, &bad, DIB_RGB_COLORS, nullptr, nullptr, 0), 0u);
}

TEST(GdiShapes, PolygonsFillPixelCentresInsideAndLeaveRightAndBottomEdges) {
  // Nothing fills the bitmap beforehand: the checks for 0 rely on a new section starting out as
  // zero bytes.
  Dib dib(16, 16, 8);
  SetROP2(dib.dc, R2_WHITE);
  // Without a pen the polygon's outline adds no pixels, so the result shows the fill rule alone.
  SelectObject(dib.dc, GetStockObject(NULL_PEN));
  SelectObject(dib.dc, GetStockObject(WHITE_BRUSH));
  SetPolyFillMode(dib.dc, WINDING);
  const POINT square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  Polygon(dib.dc, square, 4);
  EXPECT_EQ(dib.byteAt(0, 0), 255);
  EXPECT_EQ(dib.byteAt(9, 9), 255);
  // A pixel is inside when its centre is: 9.5 lies within the square's 0..10, 10.5 does not.
  EXPECT_EQ(dib.byteAt(10, 5), 0);
  EXPECT_EQ(dib.byteAt(5, 10), 0);

  Dib tri(8, 8, 8);
  SelectObject(tri.dc, GetStockObject(NULL_PEN));
  SelectObject(tri.dc, GetStockObject(WHITE_BRUSH));
  const POINT t[] = {{0, 0}, {8, 0}, {0, 8}};
  Polygon(tri.dc, t, 3);
  int filled = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) filled += tri.byteAt(x, y) == 255;
  // Centres on the slanted edge stay unfilled, such as (7, 0), where 7 + 0 + 1 = 8. Row 0
  // therefore has 7 pixels.
  EXPECT_EQ(filled, 28);  // centres with x + y + 1 < 8: 7 + 6 + ... + 1
}

TEST(GdiShapes, EightBitSectionsTakeColoursAsGreyLevels) {
  Dib dib(8, 4, 8);
  SetROP2(dib.dc, R2_COPYPEN);
  HPEN white = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
  SelectObject(dib.dc, white);
  SelectObject(dib.dc, GetStockObject(NULL_BRUSH));
  Rectangle(dib.dc, 0, 0, 8, 4);
  EXPECT_EQ(dib.byteAt(0, 0), 255);
  EXPECT_EQ(dib.byteAt(7, 3), 255);
  // The null brush leaves the interior as it was.
  EXPECT_EQ(dib.byteAt(3, 1), 0);
  // This mode ignores the pen's colour, so the white pen now draws black and wipes the border. The
  // text below then starts from a bitmap of zeros.
  SetROP2(dib.dc, R2_BLACK);
  Rectangle(dib.dc, 0, 0, 8, 4);
  EXPECT_EQ(dib.byteAt(0, 0), 0);
  SetROP2(dib.dc, R2_COPYPEN);
  SelectObject(dib.dc, GetStockObject(ANSI_FIXED_FONT));
  SetBkMode(dib.dc, OPAQUE);
  SetBkColor(dib.dc, DIBINDEX(0));
  SetTextColor(dib.dc, RGB(255, 255, 255));
  TextOutW(dib.dc, 0, 0, u"|", 1);
  // Grey levels do not blend: the stroke is white, the background index 0.
  int stroke = 0, other = 0;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      stroke += dib.byteAt(x, y) == 255;
      other += dib.byteAt(x, y) != 255 && dib.byteAt(x, y) != 0;
    }
  EXPECT_GT(stroke, 0);
  EXPECT_EQ(other, 0);
  DeleteObject(white);
}

TEST(GdiShapes, LinesLeaveTheirLastPointAndWidePensAreCentred) {
  Dib dib(10, 10);
  dib.fill(RGB(0, 0, 0));
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
  SelectObject(dib.dc, pen);
  MoveToEx(dib.dc, 1, 1, nullptr);
  // The end point is left out: x = 1..4 are drawn, 5 is not.
  LineTo(dib.dc, 5, 1);
  EXPECT_EQ(dib.picture(RECT{0, 1, 7, 2}, 0xFFFFFF)[0], ".####..");
  const POINT path[] = {{1, 3}, {1, 6}, {4, 6}};
  Polyline(dib.dc, path, 3);
  EXPECT_EQ(dib.at(1, 5), 0xFFFFFFu);
  EXPECT_EQ(dib.at(3, 6), 0xFFFFFFu);
  // Only the end of the whole path is left out. The corner at (1, 6) is still drawn, as the second
  // segment starts there.
  EXPECT_EQ(dib.at(4, 6), 0u);
  HPEN wide = CreatePen(PS_SOLID, 3, RGB(255, 0, 0));
  SelectObject(dib.dc, wide);
  MoveToEx(dib.dc, 2, 8, nullptr);
  LineTo(dib.dc, 8, 8);
  // Three pixels wide, the pen reaches one to either side of its path: rows 7..9 around y = 8.
  // Across, the path covers x = 2..7, without its end point 8, and widens to 1..8.
  EXPECT_EQ(dib.picture(RECT{0, 7, 10, 10}, 0xFF0000),
            (std::vector<std::string>{".########.", ".########.", ".########."}));
  // A line from far outside costs no more than the canvas it crosses.
  MoveToEx(dib.dc, -2000000000, 4, nullptr);
  // The ends lie 4,000,000,000 apart, more than a signed 32-bit integer holds, so their difference
  // needs a wider type.
  LineTo(dib.dc, 2000000000, 4);
  EXPECT_EQ(dib.picture(RECT{0, 4, 10, 5}, 0xFF0000)[0], "##########");
  DeleteObject(pen);
  DeleteObject(wide);
}

TEST(GdiBlit, StretchFillsTheTargetAndBitBltCopiesAtSize) {
  Dib src(352, 240, 24);
  src.fill(RGB(10, 20, 30));
  SetPixel(src.dc, 351, 239, RGB(200, 0, 0));
  Dib dst(800, 600);
  dst.fill(RGB(0, 0, 0));
  SetStretchBltMode(dst.dc, COLORONCOLOR);
  ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 800, 600, src.dc, 0, 0, 352, 240, SRCCOPY));
  EXPECT_EQ(dst.at(0, 0), 0x0A141Eu);
  EXPECT_EQ(dst.at(799, 599), 0xC80000u);
  // The expected edges fit sampling at the centre of a target pixel: row 597 reads source row
  // 597.5 * 240 / 600 = 239, while row 596 reads 238.6, cut to 238. Sampling at the pixel's corner
  // would give 597 * 0.4 = 238.8 and miss the red row.
  EXPECT_EQ(dst.at(798, 597), 0xC80000u);  // the last source pixel covers 2 x 3 target pixels
  EXPECT_EQ(dst.at(797, 597), 0x0A141Eu);
  EXPECT_EQ(dst.at(798, 596), 0x0A141Eu);

  Dib small(400, 300);
  small.fill(RGB(0, 0, 0));
  BitBlt(small.dc, 0, 0, 352, 240, src.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(small.at(351, 239), 0xC80000u);
  // A plain copy does not scale, so the target beyond 352 x 240 keeps its black.
  EXPECT_EQ(small.at(352, 0), 0u);
  EXPECT_EQ(small.at(0, 240), 0u);
}

// A plain copy between 24- and 32-bit bitmaps takes its own short path; on a
// black target SRCPAINT goes through the general one and must agree with it
// pixel for pixel, mirrored, clipped and partly outside the source too.
TEST(GdiBlit, PlainStretchCopiesAgreeWithTheGeneralPath) {
  struct Case {
    int srcBits, srcW, srcH, dstBits;
    RECT d, s;
  } cases[] = {
      {24, 704, 576, 32, {0, 0, 352, 288}, {0, 0, 704, 576}},  // a video cell, halved
      {32, 70, 60, 32, {3, 2, 61, 47}, {1, 1, 40, 30}},        // enlarged, odd sizes
      {24, 70, 60, 24, {60, 50, 0, 0}, {0, 0, 70, 60}},        // mirrored both ways
      {32, 70, 60, 24, {-10, -5, 90, 70}, {-8, 4, 60, 90}},    // clipped, partly outside the source
      {24, 70, 60, 32, {-10, -5, 90, 70}, {-8, 4, 60, 90}},
      {24, 70, 60, 32, {0, 0, 70, 60}, {0, 0, 70, 60}},        // same size
  };
  for (const Case& c : cases) {
    Dib src(c.srcW, c.srcH, c.srcBits);
    auto* bytes = static_cast<std::uint8_t*>(src.data);
    // The pattern i * 37 repeats every 256 bytes; adding i / 997 shifts it along the way, so that
    // a wrong row or column is more likely to show.
    for (int i = 0; i < src.stride * src.height; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + i / 997);
    Dib direct(360, 300, c.dstBits), general(360, 300, c.dstBits);
    // Both targets must start black: SRCPAINT ORs the source into the target, and x | 0 = x is
    // what makes it equal to a copy.
    direct.fill(RGB(0, 0, 0));
    general.fill(RGB(0, 0, 0));
    // Mirrored cases give negative sizes: a target from 60 to 0 has dw = -60, which tells
    // StretchBlt to flip that axis.
    const LONG dw = c.d.right - c.d.left, dh = c.d.bottom - c.d.top, sw = c.s.right - c.s.left, sh = c.s.bottom - c.s.top;
    ASSERT_TRUE(StretchBlt(direct.dc, c.d.left, c.d.top, dw, dh, src.dc, c.s.left, c.s.top, sw, sh, SRCCOPY));
    ASSERT_TRUE(StretchBlt(general.dc, c.d.left, c.d.top, dw, dh, src.dc, c.s.left, c.s.top, sw, sh, SRCPAINT));
    // Whole rows are compared, so on 32-bit targets both paths must also agree on the fourth byte,
    // which `at` leaves out.
    EXPECT_EQ(std::memcmp(direct.data, general.data, static_cast<std::size_t>(direct.stride) * direct.height), 0)
        << c.srcBits << " to " << c.dstBits << " bits, target " << c.d.left << "," << c.d.top;
  }
  // Rows with no padding, bottom-up, in a buffer of their exact size.
  const std::vector<std::uint8_t> bits{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,         // bottom row
                                       13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};  // top row
  BITMAPINFO bmi{};
  bmi.bmiHeader.biWidth = 4;
  bmi.bmiHeader.biHeight = 2;
  bmi.bmiHeader.biBitCount = 24;
  Dib dst(4, 2);
  // The last pixel ends on the buffer's last byte, so a copy that fetched four bytes for a 24-bit
  // pixel would read past the end.
  ASSERT_EQ(StretchDIBits(dst.dc, 0, 0, 4, 2, 0, 0, 4, 2, bits.data(), &bmi, DIB_RGB_COLORS, SRCCOPY), 2);
  // The last pixel of the top row holds bytes 22, 23, 24 (0x16, 0x17, 0x18) in the order blue,
  // green, red, which reads as 0x181716.
  EXPECT_EQ(dst.at(3, 0), 0x181716u);
  EXPECT_EQ(dst.at(3, 1), 0x0C0B0Au);
}

TEST(GdiBlit, RasterOperationsCombineSourceDestinationAndBrush) {
  Dib src(1, 1), dst(1, 1);
  src.fill(RGB(0xF0, 0x0F, 0xAA));
  struct Case {
    DWORD rop;
    std::uint32_t expect;
  } cases[] = {{SRCCOPY, 0xF00FAA}, {SRCPAINT, 0xF03FBB}, {SRCAND, 0x300000},
               {SRCINVERT, 0xC03FBB}, {NOTSRCCOPY, 0x0FF055}, {DSTINVERT, 0xCFCFEE},
               {BLACKNESS, 0}, {WHITENESS, 0xFFFFFF}, {PATCOPY, 0x0000FF}};
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  // The brush matters for PATCOPY, which ignores the source and paints the selected brush.
  SelectObject(dst.dc, blue);
  for (const Case& c : cases) {
    // Reset in each round, because the operation before it has overwritten the pixel. For SRCPAINT
    // the channels are then F0|30 = F0, 0F|30 = 3F and AA|11 = BB.
    dst.fill(RGB(0x30, 0x30, 0x11));
    BitBlt(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, c.rop);
    EXPECT_EQ(dst.at(0, 0), c.expect) << std::hex << c.rop;
  }
  DeleteObject(blue);
}

TEST(GdiBlit, StretchDIBitsReadsBottomUpRowsFromTheBottom) {
  // Two rows, bottom-up: the first row in memory is the bottom one.
  const std::uint32_t bits[2] = {0x0000FF, 0xFF0000};
  BITMAPINFO bmi{};
  bmi.bmiHeader.biWidth = 1;
  bmi.bmiHeader.biHeight = 2;
  bmi.bmiHeader.biBitCount = 32;
  Dib dst(1, 2);
  // The return value is the number of rows copied, here both.
  EXPECT_EQ(StretchDIBits(dst.dc, 0, 0, 1, 2, 0, 0, 1, 2, bits, &bmi, DIB_RGB_COLORS, SRCCOPY), 2);
  EXPECT_EQ(dst.at(0, 0), 0xFF0000u);
  EXPECT_EQ(dst.at(0, 1), 0x0000FFu);
}

TEST(GdiObjects, DeletedObjectsStayUsableWhereSelected) {
  Dib dib(4, 4);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  const HGDIOBJ old = SelectObject(dib.dc, red);
  EXPECT_EQ(old, GetStockObject(WHITE_BRUSH));
  // Deleting succeeds even while the brush is selected and ends the handle, so a second delete
  // fails. The context goes on painting with the brush, as the red pixel below shows.
  EXPECT_TRUE(DeleteObject(red));
  EXPECT_FALSE(DeleteObject(red));
  SelectObject(dib.dc, GetStockObject(NULL_PEN));
  Rectangle(dib.dc, 0, 0, 4, 4);
  EXPECT_EQ(dib.at(1, 1), 0xFF0000u);
  // Deleting a stock object reports success but leaves it in place: it can still be selected
  // afterwards.
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_PEN)));
  EXPECT_NE(SelectObject(dib.dc, GetStockObject(BLACK_PEN)), 0u);
  EXPECT_EQ(GetDeviceCaps(GetDC(0), LOGPIXELSY), 96);
  // The result is rounded to the nearest integer: 96 * 160 / 720 = 21.33 gives 21, the height the
  // shadowed text test asks for.
  EXPECT_EQ(MulDiv(96, 160, 720), 21);
}

}  // namespace
}  // namespace ks::win
