// Text through FreeType and fontconfig: real glyphs for Chinese status texts
// and channel names, extents measured with the drawing glyphs, antialiasing
// where the target can blend, and the built-in font when no font is found.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/gfx/gdi/Gdi.h"
#include "platform/tests/GdiDib.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

namespace ks::win {
namespace {

// The "Cht" text of the status "NS:Requesting", as the start-up script defines it.
const std::u16string kChtRequesting = u"取得視訊中...";
constexpr int kChtIdeographs = 5;
// The viewers' status font: "Tahoma", 16 points, bold.
const LONG kStatusHeight = -MulDiv(96, 160, 720);
const char* const kCjkFontFile = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
constexpr std::uint32_t kBlueBackground = 0x0000FF;

struct Ink {
  RECT box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  int count = 0;
};

// Pixels inside `r` that are not `background`.
Ink inkIn(const gditest::Dib& d, RECT r, std::uint32_t background) {
  Ink ink;
  for (int y = std::max(0, int(r.top)); y < std::min(d.height, int(r.bottom)); ++y)
    for (int x = std::max(0, int(r.left)); x < std::min(d.width, int(r.right)); ++x) {
      if (d.at(x, y) == background) continue;
      ++ink.count;
      ink.box.left = std::min(ink.box.left, LONG(x));
      ink.box.top = std::min(ink.box.top, LONG(y));
      ink.box.right = std::max(ink.box.right, LONG(x + 1));
      ink.box.bottom = std::max(ink.box.bottom, LONG(y + 1));
    }
  return ink;
}

// The ink of `r` as rows of '#' and '.', cut to its bounding box.
std::string inkPicture(const gditest::Dib& d, RECT r, std::uint32_t background) {
  const Ink ink = inkIn(d, r, background);
  std::string out;
  for (int y = ink.box.top; y < ink.box.bottom; ++y) {
    for (int x = ink.box.left; x < ink.box.right; ++x) out += d.at(x, y) == background ? '.' : '#';
    out += '\n';
  }
  return out;
}

// The built-in font's mark for a missing glyph is a hollow rectangle: no
// ink lies more than its stroke inside the ink's bounding box.
bool isHollowBox(const gditest::Dib& d, RECT cell, std::uint32_t background) {
  const Ink ink = inkIn(d, cell, background);
  if (ink.count == 0) return false;
  const int stroke = 3;
  const RECT inner{ink.box.left + stroke, ink.box.top + stroke, ink.box.right - stroke, ink.box.bottom - stroke};
  return inner.right <= inner.left || inner.bottom <= inner.top || inkIn(d, inner, background).count == 0;
}

// Draws `text` red on blue at (x, y) and returns each character's cell, as
// the extents of its prefixes place it.
std::vector<RECT> drawStatus(gditest::Dib& dib, HFONT font, const std::u16string& text, int x, int y) {
  dib.fill(RGB(0, 0, 255));
  SelectObject(dib.dc, font);
  SetBkMode(dib.dc, TRANSPARENT);
  SetTextColor(dib.dc, RGB(255, 0, 0));
  TextOutW(dib.dc, x, y, text.c_str(), static_cast<int>(text.size()));
  std::vector<RECT> cells;
  SIZE before{}, after{};
  for (std::size_t i = 0; i < text.size(); ++i) {
    GetTextExtentPoint32W(dib.dc, text.c_str(), static_cast<int>(i), &before);
    GetTextExtentPoint32W(dib.dc, text.c_str(), static_cast<int>(i + 1), &after);
    cells.push_back(RECT{x + before.cx, y, x + after.cx, y + after.cy});
  }
  return cells;
}

TEST(GdiFonts, ChtStatusTextDrawsWithRealGlyphsWhereTheBuiltinFontDrawsBoxes) {
  HFONT font = gditest::createFont(kStatusHeight, FW_BOLD, u"Tahoma");
  gditest::Dib real(400, 80), boxes(400, 80);
  const std::vector<RECT> realCells = drawStatus(real, font, kChtRequesting, 27, 27);
  std::vector<RECT> boxCells;
  {
    test::TempDir empty("ks-nofonts");
    gditest::ScopedFontDir none(empty.dir().string());
    boxCells = drawStatus(boxes, font, kChtRequesting, 27, 27);
  }
  EXPECT_FALSE(real.sameAs(boxes));
  std::set<std::string> realShapes, boxShapes;
  for (int i = 0; i < kChtIdeographs; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(isHollowBox(real, realCells[i], kBlueBackground))
        << "no face covers Chinese; scripts/setup installs fonts-wqy-microhei";
    EXPECT_TRUE(isHollowBox(boxes, boxCells[i], kBlueBackground));
    realShapes.insert(inkPicture(real, realCells[i], kBlueBackground));
    boxShapes.insert(inkPicture(boxes, boxCells[i], kBlueBackground));
  }
  // Five different characters, five different glyphs; the boxes are all alike.
  EXPECT_EQ(realShapes.size(), 5u);
  EXPECT_EQ(boxShapes.size(), 1u);
  DeleteObject(font);
}

TEST(GdiFonts, ExtentsHoldTheInkOfTheGlyphsThatDraw) {
  struct Case {
    const char16_t* face;
    LONG height;
    LONG weight;
    std::u16string text;
  } cases[] = {
      {u"Tahoma", kStatusHeight, FW_BOLD, u"REQUESTING VIDEO..."},
      {u"新細明體", -MulDiv(96, 128, 720), FW_BOLD, u"大門 Cam 1"},
      {u"Tahoma", -MulDiv(96, 112, 720), FW_BOLD, u"2026/12/14 21:40:05.250"},
      {u"", 20, FW_NORMAL, u"連線錯誤(重連中...)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    HFONT font = gditest::createFont(c.height, c.weight, c.face);
    gditest::Dib dib(500, 80);
    drawStatus(dib, font, c.text, 10, 10);
    SIZE extent{};
    GetTextExtentPoint32W(dib.dc, c.text.c_str(), static_cast<int>(c.text.size()), &extent);
    const Ink ink = inkIn(dib, RECT{0, 0, 500, 80}, kBlueBackground);
    ASSERT_GT(ink.count, 0);
    // Bold strokes may overhang the last advance by a pixel.
    EXPECT_GE(ink.box.left, 10);
    EXPECT_GE(ink.box.top, 10);
    EXPECT_LE(ink.box.right, 10 + extent.cx + 1);
    EXPECT_LE(ink.box.bottom, 10 + extent.cy);
    // and the ink reaches into the last character's cell.
    SIZE allButLast{};
    GetTextExtentPoint32W(dib.dc, c.text.c_str(), static_cast<int>(c.text.size()) - 1, &allButLast);
    EXPECT_GT(ink.box.right, 10 + allButLast.cx);
    DeleteObject(font);
  }
}

TEST(GdiFonts, CellHeightsFollowTheHeightCreateFontAsksFor) {
  struct Case {
    LONG height;
    int minCell, maxCell;
  } cases[] = {
      {kStatusHeight, 21, 32},  // a character height: the cell adds the leading
      {-11, 11, 17},
      {25, 24, 26},             // a cell height
      {0, 12, 19},              // the default
  };
  gditest::Dib dib(10, 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    HFONT font = gditest::createFont(c.height, FW_NORMAL, u"Tahoma");
    SelectObject(dib.dc, font);
    SIZE s{};
    ASSERT_TRUE(GetTextExtentPoint32W(dib.dc, u"Ag", 2, &s));
    EXPECT_GE(s.cy, c.minCell);
    EXPECT_LE(s.cy, c.maxCell);
    DeleteObject(font);
  }
  // A wild height is capped: the glyphs of a cell taller than any screen
  // would cost memory by its square.
  for (LONG wild : {LONG(INT32_MIN), LONG(INT32_MAX)}) {
    SCOPED_TRACE(wild);
    HFONT font = gditest::createFont(wild, FW_NORMAL, u"Tahoma");
    SelectObject(dib.dc, font);
    SIZE s{};
    ASSERT_TRUE(GetTextExtentPoint32W(dib.dc, u"視", 1, &s));
    EXPECT_LE(s.cy, 2 * 1024);
    EXPECT_TRUE(TextOutW(dib.dc, 0, 0, u"視A", 2));
    DeleteObject(font);
  }
  // Bold draws heavier strokes.
  int inked[2] = {};
  for (int bold = 0; bold < 2; ++bold) {
    HFONT font = gditest::createFont(kStatusHeight, bold ? FW_BOLD : FW_NORMAL, u"Tahoma");
    gditest::Dib text(400, 60);
    drawStatus(text, font, u"CONNECTED 已連線", 5, 5);
    inked[bold] = inkIn(text, RECT{0, 0, 400, 60}, kBlueBackground).count;
    DeleteObject(font);
  }
  EXPECT_GT(inked[1], inked[0] * 11 / 10);
}

TEST(GdiFonts, EdgesBlendOnTrueColourTargetsAndTakeOneColourOnOthers) {
  struct Case {
    int bits;
    std::uint32_t white;  // as the target stores it
    bool blends;
  } cases[] = {{32, 0xFFFFFF, true}, {24, 0xFFFFFF, true}, {16, 0xFFFF, false}, {8, 0xFF, false}};
  HFONT font = gditest::createFont(kStatusHeight, FW_NORMAL, u"Tahoma");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    gditest::Dib dib(300, 40, c.bits);
    dib.fill(RGB(0, 0, 0));
    SelectObject(dib.dc, font);
    SetBkMode(dib.dc, TRANSPARENT);
    SetTextColor(dib.dc, RGB(255, 255, 255));
    TextOutW(dib.dc, 2, 2, u"Sw 視訊", -1);
    int full = 0, partial = 0;
    for (int y = 0; y < dib.height; ++y)
      for (int x = 0; x < dib.width; ++x) {
        const auto* p = static_cast<const std::uint8_t*>(dib.data) + y * dib.stride + (c.bits / 8) * x;
        std::uint32_t v = 0;
        for (int b = 0; b < c.bits / 8 && b < 3; ++b) v |= std::uint32_t{p[b]} << (8 * b);
        full += v == c.white;
        partial += v != 0 && v != c.white;
      }
    EXPECT_GT(full, 30);
    EXPECT_EQ(partial > 0, c.blends) << partial;
  }
  // 32-bit pixels mix two channels per step and 24-bit ones one at a time:
  // the same colours either way, over any background.
  gditest::Dib wide(300, 40, 32), packed(300, 40, 24);
  for (gditest::Dib* d : {&wide, &packed}) {
    d->fill(RGB(10, 200, 77));
    SelectObject(d->dc, font);
    SetBkMode(d->dc, TRANSPARENT);
    SetTextColor(d->dc, RGB(222, 0, 156));
    TextOutW(d->dc, 2, 2, u"Sw 視訊", -1);
  }
  int differing = 0, mixed = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 300; ++x) {
      differing += wide.at(x, y) != packed.at(x, y);
      mixed += wide.at(x, y) != 0x0AC84D && wide.at(x, y) != 0xDE009C;
    }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(mixed, 0);
  DeleteObject(font);
}

TEST(GdiFonts, OpaqueBackgroundAndUnderlineCoverTheExtent) {
  HFONT font = gditest::createFont(-16, FW_NORMAL, u"Tahoma", 1);
  gditest::Dib dib(300, 50);
  dib.fill(RGB(0, 0, 255));
  SelectObject(dib.dc, font);
  SetBkMode(dib.dc, OPAQUE);
  SetBkColor(dib.dc, RGB(0, 0, 0));
  SetTextColor(dib.dc, RGB(255, 255, 255));
  const std::u16string text = u"Ch 1 門";
  TextOutW(dib.dc, 20, 10, text.c_str(), static_cast<int>(text.size()));
  SIZE extent{};
  GetTextExtentPoint32W(dib.dc, text.c_str(), static_cast<int>(text.size()), &extent);
  const RECT cell{20, 10, 20 + extent.cx, 10 + extent.cy};
  // The extent exactly: no blue left inside it, nothing changed outside it.
  const Ink changed = inkIn(dib, RECT{0, 0, 300, 50}, kBlueBackground);
  EXPECT_EQ(changed.count, extent.cx * extent.cy);
  EXPECT_EQ(changed.box.left, cell.left);
  EXPECT_EQ(changed.box.top, cell.top);
  EXPECT_EQ(changed.box.right, cell.right);
  EXPECT_EQ(changed.box.bottom, cell.bottom);
  // One row below the baseline is white from end to end.
  bool underlined = false;
  for (int y = cell.top + extent.cy / 2; y < cell.bottom && !underlined; ++y) {
    bool whole = true;
    for (int x = cell.left; x < cell.right && whole; ++x) whole = dib.at(x, y) == 0xFFFFFF;
    underlined = whole;
  }
  EXPECT_TRUE(underlined);
  DeleteObject(font);
}

TEST(GdiFonts, WordBreaksFitTheMeasuredWidths) {
  HFONT font = gditest::createFont(-14, FW_NORMAL, u"Tahoma");
  gditest::Dib dib(200, 200);
  dib.fill(RGB(0, 0, 255));
  SelectObject(dib.dc, font);
  SetBkMode(dib.dc, TRANSPARENT);
  SetTextColor(dib.dc, RGB(255, 255, 255));
  const std::u16string text = u"CONNECTION RETRYING 斷線重連中 MMMM iiii";
  // Wider than the longest word, narrower than any two.
  RECT calc{0, 0, 120, 0};
  const int height = DrawTextW(dib.dc, text.c_str(), -1, &calc, DT_WORDBREAK | DT_CALCRECT);
  SIZE one{};
  GetTextExtentPoint32W(dib.dc, u"M", 1, &one);
  EXPECT_GE(height, 3 * one.cy);
  EXPECT_LE(calc.right, 120);
  RECT box{10, 10, 130, 190};
  EXPECT_EQ(DrawTextW(dib.dc, text.c_str(), -1, &box, DT_WORDBREAK), height);
  const Ink ink = inkIn(dib, RECT{0, 0, 200, 200}, kBlueBackground);
  EXPECT_GE(ink.box.left, 10);
  EXPECT_LE(ink.box.right, 130);
  EXPECT_LE(ink.box.bottom, 10 + height);
  DeleteObject(font);
}

// Without a face the built-in font draws, and the log says so once; a
// folder that holds a face is the one place faces come from.
TEST(GdiFonts, AFontsFolderIsTheOnlyPlaceFacesComeFrom) {
  test::TempDir withFace("ks-fonts");
  ASSERT_TRUE(std::filesystem::exists(kCjkFontFile)) << "scripts/setup installs fonts-wqy-microhei";
  std::filesystem::create_symlink(kCjkFontFile, withFace.path("cjk.ttc"));
  test::TempDir empty("ks-nofonts");
  struct Case {
    std::string folder;
    bool builtin;
  } cases[] = {{empty.dir().string(), true}, {empty.path("missing"), true}, {withFace.dir().string(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    test::LogCapture log;
    gditest::ScopedFontDir only(c.folder);
    HFONT status = gditest::createFont(kStatusHeight, FW_BOLD, u"Tahoma");
    HFONT stamp = gditest::createFont(-13, FW_NORMAL, u"Tahoma");
    gditest::Dib dib(400, 80);
    const std::vector<RECT> cells = drawStatus(dib, status, kChtRequesting, 10, 10);
    SelectObject(dib.dc, stamp);
    SIZE s{};
    GetTextExtentPoint32W(dib.dc, u"12345", 5, &s);
    TextOutW(dib.dc, 10, 60, u"12345", 5);
    EXPECT_EQ(isHollowBox(dib, cells[0], kBlueBackground), c.builtin);
    // The built-in cell: 6 x 10 at this height.
    EXPECT_EQ(s.cx == 30 && s.cy == 10, c.builtin) << s.cx << " x " << s.cy;
    EXPECT_EQ(log.count(test::kWarn, "built-in bitmap font"), c.builtin ? 1 : 0);
    DeleteObject(status);
    DeleteObject(stamp);
  }
}

TEST(GdiFonts, ThreadsDrawingWithOneFontDrawAlike) {
  HFONT font = gditest::createFont(kStatusHeight, FW_BOLD, u"Tahoma");
  gditest::Dib reference(400, 60);
  const std::u16string text = u"NS 斷線重連中... 12:00";
  drawStatus(reference, font, text, 5, 5);
  constexpr int kThreads = 4;
  std::vector<std::unique_ptr<gditest::Dib>> dibs;
  for (int i = 0; i < kThreads; ++i) dibs.push_back(std::make_unique<gditest::Dib>(400, 60));
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) drawStatus(*dibs[i], font, text, 5, 5);
    });
  for (auto& t : threads) t.join();
  for (const auto& d : dibs) EXPECT_TRUE(d->sameAs(reference));
  DeleteObject(font);
}

}  // namespace
}  // namespace ks::win
