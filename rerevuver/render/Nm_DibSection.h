// A top-down DIB section selected into a memory device context: the
// picture a viewer paints from, written directly by a frame decoder. Rows
// are ((bitCount / 8) * width + 3) / 4 * 4 bytes apart.
//
// Owned by its viewer; used on the viewer's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/gfx/gdi/Gdi.h"

namespace ks {

struct DibConfig {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bitCount = 0;
};

class Nm_DibSection {
 public:
  // Logs the size; raises "dibs.width && dibs.height && dibs.bitCount &&
  // \"Wtk_DibSection invalid config\"" for a zero field, and
  // "hdc && ..." / "bmp && \"Wtk_DibSection init error\"" when GDI refuses.
  static std::unique_ptr<Nm_DibSection> create(const DibConfig& config);
  // Deletes the context, then the bitmap.
  virtual ~Nm_DibSection();
  Nm_DibSection(const Nm_DibSection&) = delete;
  Nm_DibSection& operator=(const Nm_DibSection&) = delete;

  virtual DibConfig config() const { return {width_, height_, bitCount_}; }
  virtual std::int32_t stride() const { return stride_; }

  win::HDC dc() const { return dc_; }
  std::uint8_t* bits() const { return bits_; }
  std::size_t byteSize() const { return static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height_); }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }

  static std::int32_t strideFor(std::int32_t width, std::int32_t bitCount) {
    return ((bitCount / 8) * width + 3) / 4 * 4;
  }

 private:
  Nm_DibSection() = default;

  win::HDC dc_ = 0;
  win::HBITMAP bitmap_ = 0;
  std::uint8_t* bits_ = nullptr;
  std::int32_t stride_ = 0;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t bitCount_ = 0;
};

}  // namespace ks
