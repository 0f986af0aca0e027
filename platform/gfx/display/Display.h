// Showing windows: top-level windows appear on screen through SDL2 when a
// display is present (DISPLAY set, SDL_VIDEODRIVER not "dummy", and SDL's
// video starts); otherwise everything runs headless and windows live only
// in memory. Either way any window can be snapshotted with its children,
// which is what tests look at.
//
// Closing a window on screen posts WM_CLOSE to it; resizing it posts a size
// change that its owner applies (WM_SIZE follows). Any thread may call
// these functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx/window/Window.h"

namespace ks::win {

// 0x00RRGGBB pixels, rows top-down, no padding.
struct WindowImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

// The window's pixels with its visible child windows drawn over them.
BOOL SnapshotWindow(HWND hwnd, WindowImage* image);
// 8-bit RGB files, written as SaveWindowPrivately writes them; false (with
// the reason in the last error) when the window is unknown or the file
// cannot be written.
BOOL SaveWindowPng(HWND hwnd, const std::string& path);
BOOL SaveWindowPpm(HWND hwnd, const std::string& path);
BOOL WritePng(const WindowImage& image, const std::string& path);
BOOL WritePpm(const WindowImage& image, const std::string& path);

enum class PictureFile { kPng, kPpm };
// A snapshot for the user's eyes alone: written as writePrivateFile
// (platform/files/PrivateFile.h) writes, mode 0600 and renamed into place,
// a link at the name replaced and never followed. False with the reason in
// `error` when the window is unknown or the file could not be written; the
// reason does not repeat the path, which the caller names.
BOOL SaveWindowPrivately(HWND hwnd, const std::string& path, PictureFile kind, std::string* error);

// True once top-level windows are being shown on a screen.
BOOL IsDisplayOnScreen();
// Why top-level windows are not shown on a screen, for the user ("DISPLAY
// is not set", SDL's reason when the display did not open); empty while
// they are.
std::string WhyNotOnScreen();

}  // namespace ks::win
