#include "testsupport/VirtualScreen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace ks::test {
namespace {

constexpr int kStartMs = 20000;
constexpr int kStopMs = 5000;

bool waitChild(pid_t pid, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A window that goes or changes between the look at the tree and the copy
// of its pixels is a protocol error, which would end the whole test
// program by default and leave its children running; here it only makes
// that grab fail.
int ignoreProtocolError(Display*, XErrorEvent*) { return 0; }

unsigned channel(unsigned long pixel, unsigned long mask) {
  return mask ? static_cast<unsigned>((pixel & mask) >> __builtin_ctzl(mask)) : 0;
}

}  // namespace

VirtualScreen::VirtualScreen(int width, int height) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) {
    error_ = "Xvfb is not installed (scripts/setup installs it)";
    return;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "no pipe for Xvfb";
    return;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(fds[1], 3);  // clears close-on-exec on the copy
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0",
            screen.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    error_ = "cannot start Xvfb";
    return;
  }
  pid_ = pid;
  // The server writes its display number once it takes connections; it
  // closes the pipe without one when it cannot start.
  std::string number;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    pollfd p{fds[0], POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[16];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
    if (number.find('\n') != std::string::npos) break;
  }
  ::close(fds[0]);
  if (const auto nl = number.find('\n'); nl != std::string::npos && nl > 0) {
    display_ = ":" + number.substr(0, nl);
  } else {
    error_ = "Xvfb did not start within " + std::to_string(kStartMs / 1000) + " s";
  }
}

VirtualScreen::~VirtualScreen() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  if (!waitChild(pid_, kStopMs)) {
    ::kill(pid_, SIGKILL);
    waitChild(pid_, kStopMs);
  }
}

std::optional<ScreenImage> grabTopLevelWindow(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return std::nullopt;
  const XErrorHandler previous = XSetErrorHandler(ignoreProtocolError);
  std::optional<ScreenImage> result;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  Window best = 0;
  long bestArea = 0;
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable || a.c_class != InputOutput)
        continue;
      const long area = static_cast<long>(a.width) * a.height;
      if (area > bestArea) {
        best = children[i];
        bestArea = area;
      }
    }
    if (children) XFree(children);
  }
  XWindowAttributes a;
  if (best && XGetWindowAttributes(dpy, best, &a)) {
    if (XImage* image = XGetImage(dpy, best, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                                  AllPlanes, ZPixmap)) {
      ScreenImage out;
      out.width = a.width;
      out.height = a.height;
      out.luma.resize(static_cast<std::size_t>(a.width) * a.height);
      for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
          const unsigned long px = XGetPixel(image, x, y);
          const unsigned r = channel(px, image->red_mask), g = channel(px, image->green_mask),
                         b = channel(px, image->blue_mask);
          out.luma[static_cast<std::size_t>(y) * a.width + x] = static_cast<std::uint8_t>((77 * r + 150 * g + 29 * b) >> 8);
        }
      XDestroyImage(image);
      result = std::move(out);
    }
  }
  XCloseDisplay(dpy);
  XSetErrorHandler(previous);
  return result;
}

}  // namespace ks::test

// A program that shows windows on the virtual screen starts the system's
// display libraries, which keep a few allocations of their own (bus
// connection, video driver state) to the end of the program. Linked only
// into test programs that use the virtual screen.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libSDL2-2.0.so\n"; }
