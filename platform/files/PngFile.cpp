/*
 * Moves 24-bit pixel rows between memory and PNG files with libpng's simplified API. The writers
 * all end in one stdio encoder: those given a path run it as the callback of writePrivateFile,
 * which supplies the stream, while the one given an open stream calls it directly. Reading takes
 * two steps, the header first and the pixels once the buffer is sized from it.
 */
#include "platform/files/PngFile.h"

#include <png.h>

#include <cstring>

#include "platform/files/PrivateFile.h"

namespace ks::win {
namespace {

png_image describe(png_uint_32 format, int width, int height) {
  png_image image;
  // libpng needs the opaque pointer null and the version set before its first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = format;
  return image;
}

bool writePngRows(std::FILE* file, png_uint_32 format, const std::uint8_t* rows, int width, int height, int stride,
                  std::string& error) {
  png_image image = describe(format, width, height);
  if (!png_image_write_to_stdio(&image, file, 0, rows, stride, nullptr)) {
    error = image.message;
    return false;
  }
  return true;
}

// Pictures are what the user's cameras show: written as every file of the
// user's is, never through a link at the name nor into a fifo.
bool writePngRows(const std::string& path, png_uint_32 format, const std::uint8_t* rows, int width, int height,
                  int stride, std::string& error) {
  // Kept apart from error, which writePrivateFile is also given, so that libpng's own reason wins
  // when encoding failed.
  std::string encoding;
  const bool written = writePrivateFile(
      path, [&](std::FILE* file) { return writePngRows(file, format, rows, width, height, stride, encoding); },
      error);
  if (!encoding.empty()) error = encoding;
  return written;
}

}  // namespace

bool readPng(const std::string& path, RgbPicture& picture, std::string& error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    error = image.message;
    return false;
  }
  // Set between the two read steps, this makes libpng convert to 8-bit RGB; PNG_IMAGE_SIZE depends
  // on it, and a 4 by 2 picture gives 24 bytes.
  image.format = PNG_FORMAT_RGB;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  // Stride 0 means tightly packed rows. On failure picture already has the new size, so its
  // contents count only when true is returned.
  if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) {
    error = image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

bool writePng(const std::string& path, const RgbPicture& picture, std::string& error) {
  return writePngRows(path, PNG_FORMAT_RGB, picture.rgb.data(), picture.width, picture.height, picture.width * 3,
                      error);
}

bool writePng(std::FILE* file, const RgbPicture& picture, std::string& error) {
  return writePngRows(file, PNG_FORMAT_RGB, picture.rgb.data(), picture.width, picture.height, picture.width * 3,
                      error);
}

bool writeBgrPng(const std::string& path, const std::uint8_t* bgr, int width, int height, int stride,
                 std::string& error) {
  return writePngRows(path, PNG_FORMAT_BGR, bgr, width, height, stride, error);
}

}  // namespace ks::win
