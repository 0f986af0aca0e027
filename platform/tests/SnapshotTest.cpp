#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gfx/display/Display.h"
#include "platform/gfx/gdi/Gdi.h"
#include "platform/gfx/window/Window.h"
#include "testsupport/TempDir.h"

namespace ks::win {
namespace {

std::uint32_t bigEndian(const std::string& s, std::size_t at) {
  return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint8_t(s[at + 3]);
}

// Reads back what WritePng writes: checks every chunk's CRC, inflates the
// picture and undoes the row filters (only "none" is expected).
bool readPng(const std::string& file, WindowImage& out) {
  if (file.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) return false;
  std::string idat;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t len = bigEndian(file, at);
    const std::string type = file.substr(at + 4, 4);
    if (at + 12 + len > file.size()) return false;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(file.data() + at + 4), len + 4);
    if (crc != bigEndian(file, at + 8 + len)) return false;
    if (type == "IHDR") {
      out.width = static_cast<int>(bigEndian(file, at + 8));
      out.height = static_cast<int>(bigEndian(file, at + 12));
      if (file[at + 16] != 8 || file[at + 17] != 2) return false;
    } else if (type == "IDAT") {
      idat += file.substr(at + 8, len);
    } else if (type == "IEND") {
      break;
    }
    at += 12 + len;
  }
  const std::size_t rowBytes = 1 + 3 * static_cast<std::size_t>(out.width);
  std::vector<std::uint8_t> raw(rowBytes * out.height);
  uLongf rawSize = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      rawSize != raw.size())
    return false;
  out.pixels.clear();
  for (int y = 0; y < out.height; ++y) {
    const std::uint8_t* row = raw.data() + y * rowBytes;
    if (row[0] != 0) return false;
    for (int x = 0; x < out.width; ++x)
      out.pixels.push_back((std::uint32_t(row[1 + 3 * x]) << 16) | (std::uint32_t(row[2 + 3 * x]) << 8) | row[3 + 3 * x]);
  }
  return true;
}

class SnapshotTest : public test::TempDirTest {};

TEST_F(SnapshotTest, PngAndPpmFilesHoldTheWindowsPixels) {
  const HWND hwnd = CreateWindowExW(0, nullptr, u"", WS_VISIBLE, 0, 0, 7, 5, 0);
  HDC dc = GetDC(hwnd);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) SetPixel(dc, x, y, RGB(x * 30, y * 50, 200 - x - y));
  ReleaseDC(hwnd, dc);
  WindowImage expected;
  ASSERT_TRUE(SnapshotWindow(hwnd, &expected));

  ASSERT_TRUE(SaveWindowPng(hwnd, path("w.png")));
  WindowImage png;
  ASSERT_TRUE(readPng(get("w.png"), png));
  EXPECT_EQ(png.width, 7);
  EXPECT_EQ(png.height, 5);
  EXPECT_EQ(png.pixels, expected.pixels);

  ASSERT_TRUE(SaveWindowPpm(hwnd, path("w.ppm")));
  const std::string ppm = get("w.ppm");
  const std::string head = "P6\n7 5\n255\n";
  ASSERT_EQ(ppm.substr(0, head.size()), head);
  ASSERT_EQ(ppm.size(), head.size() + 7 * 5 * 3);
  EXPECT_EQ(std::uint8_t(ppm[head.size() + 3 * 8]), 30);  // red of (1, 1)

  EXPECT_FALSE(SaveWindowPng(hwnd, path("missing/w.png")));
  DestroyWindow(hwnd);
  EXPECT_FALSE(SaveWindowPng(hwnd, path("gone.png")));
}

// On a machine with Xvfb, the same window also goes on a virtual screen.
TEST_F(SnapshotTest, ShowsOnAVirtualScreenWhenOneIsThere) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "run under xvfb-run to show windows";
  const HWND hwnd = CreateWindowExW(0, nullptr, u"smoke", WS_VISIBLE | WS_CAPTION, 0, 0, 40, 30, 0);
  EXPECT_TRUE(IsDisplayOnScreen());
  PostMessage(hwnd, WM_CLOSE, 0, 0);
  MSG m;
  while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) DispatchMessage(&m);
  EXPECT_FALSE(IsWindow(hwnd));
}

}  // namespace
}  // namespace ks::win
