// Composing a window with its children, and writing PNG and PPM files.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/gfx/display/Compose.h"
#include "platform/gfx/display/Display.h"
#include "platform/gfx/window/WindowState.h"

namespace ks::win {
namespace gfx {
namespace {

void composeInto(WindowState& w, WindowImage& out, const std::vector<std::shared_ptr<WindowState>>& all) {
  {
    std::lock_guard<std::mutex> lock(w.frame.mutex);
    out.width = w.frame.width;
    out.height = w.frame.height;
    out.pixels = w.frame.pixels;
  }
  for (const auto& child : all) {
    if (child.get() == &w || GetParent(child->hwnd) != w.hwnd) continue;
    int cx, cy;
    {
      std::lock_guard<std::mutex> lock(child->mutex);
      if ((child->style & (WS_CHILD | WS_VISIBLE)) != (WS_CHILD | WS_VISIBLE)) continue;
      cx = child->x;
      cy = child->y;
    }
    WindowImage sub;
    composeInto(*child, sub, all);
    const int x0 = std::max(0, cx), y0 = std::max(0, cy);
    const int x1 = std::min(out.width, cx + sub.width), y1 = std::min(out.height, cy + sub.height);
    for (int y = y0; y < y1; ++y)
      std::copy_n(sub.pixels.begin() + static_cast<std::ptrdiff_t>(y - cy) * sub.width + (x0 - cx),
                  std::max(0, x1 - x0), out.pixels.begin() + static_cast<std::ptrdiff_t>(y) * out.width + x0);
  }
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openForWriting(const std::string& path) {
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) setLastErrorFromErrno();
  return f;
}

bool finish(File f) {
  const bool ok = std::ferror(f.get()) == 0;
  if (std::fclose(f.release()) != 0 || !ok) {
    setLastErrorFromErrno();
    return false;
  }
  return true;
}

void putBigEndian(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<std::uint8_t>(x >> s));
}

void writeChunk(std::FILE* f, const char* type, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> head;
  putBigEndian(head, static_cast<std::uint32_t>(data.size()));
  head.insert(head.end(), type, type + 4);
  std::fwrite(head.data(), 1, head.size(), f);
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  std::vector<std::uint8_t> tail;
  putBigEndian(tail, static_cast<std::uint32_t>(crc));
  std::fwrite(tail.data(), 1, 4, f);
}

}  // namespace

bool compose(HWND hwnd, WindowImage& out) {
  auto w = findWindow(hwnd);
  if (!w) return false;
  composeInto(*w, out, allWindows());
  return true;
}

}  // namespace gfx

BOOL SnapshotWindow(HWND hwnd, WindowImage* image) {
  if (!image || !gfx::compose(hwnd, *image)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return 1;
}

BOOL WritePng(const WindowImage& image, const std::string& path) {
  if (image.width <= 0 || image.height <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Every row with filter type 0 (none), then RGB bytes.
  std::vector<std::uint8_t> raw;
  raw.reserve(static_cast<std::size_t>(image.height) * (1 + 3 * image.width));
  for (int y = 0; y < image.height; ++y) {
    raw.push_back(0);
    for (int x = 0; x < image.width; ++x) {
      const std::uint32_t p = image.pixels[static_cast<std::size_t>(y) * image.width + x];
      raw.push_back(static_cast<std::uint8_t>(p >> 16));
      raw.push_back(static_cast<std::uint8_t>(p >> 8));
      raw.push_back(static_cast<std::uint8_t>(p));
    }
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  packed.resize(packedSize);
  gfx::File f = gfx::openForWriting(path);
  if (!f) return 0;
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::fwrite(kSignature, 1, 8, f.get());
  std::vector<std::uint8_t> header;
  gfx::putBigEndian(header, static_cast<std::uint32_t>(image.width));
  gfx::putBigEndian(header, static_cast<std::uint32_t>(image.height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter set, no interlace
  gfx::writeChunk(f.get(), "IHDR", header);
  gfx::writeChunk(f.get(), "IDAT", packed);
  gfx::writeChunk(f.get(), "IEND", {});
  return gfx::finish(std::move(f)) ? 1 : 0;
}

BOOL WritePpm(const WindowImage& image, const std::string& path) {
  gfx::File f = gfx::openForWriting(path);
  if (!f) return 0;
  std::fprintf(f.get(), "P6\n%d %d\n255\n", image.width, image.height);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width) * 3);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint32_t p = image.pixels[static_cast<std::size_t>(y) * image.width + x];
      row[3 * x] = static_cast<std::uint8_t>(p >> 16);
      row[3 * x + 1] = static_cast<std::uint8_t>(p >> 8);
      row[3 * x + 2] = static_cast<std::uint8_t>(p);
    }
    std::fwrite(row.data(), 1, row.size(), f.get());
  }
  return gfx::finish(std::move(f)) ? 1 : 0;
}

BOOL SaveWindowPng(HWND hwnd, const std::string& path) {
  WindowImage image;
  return SnapshotWindow(hwnd, &image) && WritePng(image, path);
}

BOOL SaveWindowPpm(HWND hwnd, const std::string& path) {
  WindowImage image;
  return SnapshotWindow(hwnd, &image) && WritePpm(image, path);
}

}  // namespace ks::win
