// Window snapshots and the PNG and PPM files they are written to.
#include <cstdio>

#include "platform/files/PngFile.h"
#include "platform/files/PrivateFile.h"
#include "platform/gfx/display/Compose.h"
#include "platform/gfx/display/Display.h"

namespace ks::win {
namespace gfx {
namespace {

// Keeps the low 24 bits of each pixel and drops the top byte: 0x00123456 becomes the bytes 12, 34,
// 56 in hex. The byte count is worked out in size_t so that a large picture does not overflow int.
RgbPicture rgbOf(const WindowImage& image) {
  RgbPicture picture{image.width, image.height, {}};
  picture.rgb.reserve(static_cast<std::size_t>(image.width) * image.height * 3);
  for (const std::uint32_t p : image.pixels) {
    picture.rgb.push_back(static_cast<std::uint8_t>(p >> 16));
    picture.rgb.push_back(static_cast<std::uint8_t>(p >> 8));
    picture.rgb.push_back(static_cast<std::uint8_t>(p));
  }
  return picture;
}

// Writes binary PPM: a text header ending in a single newline, then raw bytes, three to a pixel.
// `image.pixels` must hold width * height entries, since it is indexed without a check.
void writePpmTo(std::FILE* f, const WindowImage& image) {
  std::fprintf(f, "P6\n%d %d\n255\n", image.width, image.height);
  // One row buffer serves the whole picture, so each pass overwrites all of it before writing it
  // out.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width) * 3);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint32_t p = image.pixels[static_cast<std::size_t>(y) * image.width + x];
      row[3 * x] = static_cast<std::uint8_t>(p >> 16);
      row[3 * x + 1] = static_cast<std::uint8_t>(p >> 8);
      row[3 * x + 2] = static_cast<std::uint8_t>(p);
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
}

// Every picture of a window is the user's alone, whichever call asks for it.
bool writePicture(const WindowImage& image, const std::string& path, PictureFile kind, std::string& error) {
  if (kind == PictureFile::kPng) return writePng(path, rgbOf(image), error);
  return writePrivateFile(
      path,
      [&](std::FILE* f) {
        writePpmTo(f, image);
        return true;
      },
      error);
}

// Turns the bool and message of writePicture into the last-error convention. An empty picture is
// refused before a file is touched.
BOOL writeWithLastError(const WindowImage& image, const std::string& path, PictureFile kind) {
  if (image.width <= 0 || image.height <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string error;
  if (!writePicture(image, path, kind, error)) {
    // The message in `error` is dropped here, and the caller learns the reason from errno alone.
    // Keep this directly after the failed write, because a library call in between could change
    // errno.
    setLastErrorFromErrno();  // the file could not be made or written
    return 0;
  }
  return 1;
}

}  // namespace

}  // namespace gfx

// A null `image` and a failed compose give the same last error, ERROR_INVALID_HANDLE.
BOOL SnapshotWindow(HWND hwnd, WindowImage* image) {
  if (!image || !gfx::compose(hwnd, *image)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return 1;
}

BOOL WritePng(const WindowImage& image, const std::string& path) {
  return gfx::writeWithLastError(image, path, PictureFile::kPng);
}

BOOL WritePpm(const WindowImage& image, const std::string& path) {
  return gfx::writeWithLastError(image, path, PictureFile::kPpm);
}

BOOL SaveWindowPng(HWND hwnd, const std::string& path) {
  WindowImage image;
  // When the snapshot fails, && skips the write, so the last error is still the one SnapshotWindow
  // set.
  return SnapshotWindow(hwnd, &image) && WritePng(image, path);
}

BOOL SaveWindowPpm(HWND hwnd, const std::string& path) {
  WindowImage image;
  return SnapshotWindow(hwnd, &image) && WritePpm(image, path);
}

// Calls writePicture directly to keep its message, which writeWithLastError would discard; the
// size check is therefore repeated here. `error` may be null and is left unchanged on success.
BOOL SaveWindowPrivately(HWND hwnd, const std::string& path, PictureFile kind, std::string* error) {
  WindowImage image;
  if (!SnapshotWindow(hwnd, &image) || image.width <= 0 || image.height <= 0) {
    if (error) *error = "the window has no picture";
    return 0;
  }
  std::string why;
  const bool written = gfx::writePicture(image, path, kind, why);
  if (!written && error) *error = why;
  return written ? 1 : 0;
}

}  // namespace ks::win
