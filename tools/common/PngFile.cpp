/*
 * Moves pictures between PNG files and packed 24-bit buffers through libpng's simplified API,
 * where one png_image carries the size, the pixel format and any error text from call to call.
 */
#include "tools/common/PngFile.h"

#include <png.h>

#include <cstring>

namespace ks::tools {

bool readPng(const std::string& path, RgbPicture& picture, std::string& error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    error = image.message;
    return false;
  }
  // Must come before PNG_IMAGE_SIZE, which is worked out from the format; libpng then converts
  // grey, palette or alpha files to 3 bytes a pixel.
  image.format = PNG_FORMAT_RGB;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) {
    error = image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

// Precondition: `picture.rgb` holds width * height * 3 bytes.
bool writePng(const std::string& path, const RgbPicture& picture, std::string& error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, path.c_str(), 0, picture.rgb.data(), 0, nullptr)) {
    error = image.message;
    return false;
  }
  return true;
}

}  // namespace ks::tools
