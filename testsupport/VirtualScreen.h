// An X server of the test's own (Xvfb) on a display number it picks itself,
// so that parallel tests never race for one; stopped with the object, and
// killed with the test program if that dies first. Plus a screenshot of the
// top-level windows shown on it, taken from the server as a user would see
// them. Used by the test's own thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ks::test {

class VirtualScreen {
 public:
  VirtualScreen(int width = 1280, int height = 1024);
  ~VirtualScreen();
  VirtualScreen(const VirtualScreen&) = delete;
  VirtualScreen& operator=(const VirtualScreen&) = delete;

  // ":N", or empty when the server did not start (see `error()`).
  const std::string& display() const { return display_; }
  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

// The pixels of the largest top-level window mapped on `display`: luma,
// rows top-down, no padding; nothing when there is none or the server is
// not there.
struct ScreenImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> luma;
};
std::optional<ScreenImage> grabTopLevelWindow(const std::string& display);

}  // namespace ks::test
