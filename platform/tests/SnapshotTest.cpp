#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/PngFile.h"
#include "platform/gfx/display/Display.h"
#include "platform/gfx/gdi/Gdi.h"
#include "platform/gfx/window/Window.h"
#include "platform/gfx/window/WindowObserver.h"
#include "testsupport/TempDir.h"
#include "testsupport/VirtualScreen.h"

namespace ks::win {
namespace {

// Reads back what WritePng writes, through libpng.
bool readBackPng(const std::string& file, WindowImage& out) {
  RgbPicture picture;
  std::string error;
  if (!readPng(file, picture, error)) return false;
  out.width = picture.width;
  out.height = picture.height;
  out.pixels.clear();
  for (std::size_t i = 0; i + 2 < picture.rgb.size(); i += 3)
    out.pixels.push_back((std::uint32_t(picture.rgb[i]) << 16) | (std::uint32_t(picture.rgb[i + 1]) << 8) |
                         picture.rgb[i + 2]);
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
  ASSERT_TRUE(readBackPng(path("w.png"), png));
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

// Kept to the end of the program: the display thread keeps its connection
// until then, and a server gone under it would end the program.
test::VirtualScreen& virtualScreen() {
  static test::VirtualScreen screen(320, 240);
  return screen;
}

void checkLeaksWhileTheDisplayIsIn() {
#if defined(__SANITIZE_ADDRESS__)
  // The display libraries unload parts of themselves when the display
  // stops at exit; what those parts keep to the end can then no longer be
  // told from a leak of ours. Leaks are looked for now, while they are in.
  __lsan_do_leak_check();
#endif
}

// The display learns of windows only through the window layer's observer:
// one shown while none watched is still shown once the display watches.
TEST_F(SnapshotTest, AWindowShownBeforeTheDisplayWatchedAppearsOnScreen) {
  test::VirtualScreen& screen = virtualScreen();
  if (screen.display().empty()) GTEST_SKIP() << "no virtual screen: " << screen.error();
  if (IsDisplayOnScreen()) GTEST_SKIP() << "the display of this program is already on screen";
  ::setenv("DISPLAY", screen.display().c_str(), 1);
  const gfx::WindowObserver* display = gfx::setWindowObserver(nullptr);
  ASSERT_NE(display, nullptr) << "the display watches the windows from the program's start";
  const HWND hwnd = CreateWindowExW(0, nullptr, u"early", WS_VISIBLE | WS_CAPTION, 0, 0, 48, 36, 0);
  HDC dc = GetDC(hwnd);
  const RECT all{0, 0, 48, 36};
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  FillRect(dc, &all, white);
  DeleteObject(white);
  ReleaseDC(hwnd, dc);
  EXPECT_FALSE(IsDisplayOnScreen());

  gfx::setWindowObserver(display);
  EXPECT_TRUE(IsDisplayOnScreen());
  std::optional<test::ScreenImage> seen;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    seen = test::grabTopLevelWindow(screen.display());
    if (seen && seen->width == 48 && seen->height == 36 && seen->luma[seen->luma.size() / 2] > 200) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(seen) << "no window on the screen";
  EXPECT_EQ(seen->width, 48);
  EXPECT_EQ(seen->height, 36);
  EXPECT_GT(seen->luma[seen->luma.size() / 2], 200) << "the window's pixels";
  DestroyWindow(hwnd);
  checkLeaksWhileTheDisplayIsIn();
}

// On a virtual screen of its own, the same window also shows there.
TEST_F(SnapshotTest, ShowsOnAVirtualScreenWhenOneIsThere) {
  test::VirtualScreen& screen = virtualScreen();
  if (screen.display().empty()) GTEST_SKIP() << "no virtual screen: " << screen.error();
  ::setenv("DISPLAY", screen.display().c_str(), 1);
  const HWND hwnd = CreateWindowExW(0, nullptr, u"smoke", WS_VISIBLE | WS_CAPTION, 0, 0, 40, 30, 0);
  EXPECT_TRUE(IsDisplayOnScreen());
  PostMessage(hwnd, WM_CLOSE, 0, 0);
  MSG m;
  while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) DispatchMessage(&m);
  EXPECT_FALSE(IsWindow(hwnd));
  checkLeaksWhileTheDisplayIsIn();
}

}  // namespace
}  // namespace ks::win
