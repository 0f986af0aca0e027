// A top-down DIB section selected into its own memory device context: a
// working image the vision units address as bytes and draw into with the
// drawing layer (8-bit sections are grey levels: white lands as 255, black
// as 0). Rows are ((bitCount / 8) * width + 3) / 4 * 4 bytes apart.
//
// Owned by the unit (or viewer) that made it; used on that one thread.
#pragma once

#include <cstdint>
#include <memory>

#include <log4cplus/logger.h>

#include "platform/gfx/GfxTypes.h"

namespace ks {

struct Wtk_DibSectionConfig {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bitCount = 0;
};

class Wtk_DibSection {
 public:
  virtual ~Wtk_DibSection() = default;
  // Makes the section; returns its stride. Raises "dibs.width && dibs.height
  // && dibs.bitCount && \"Wtk_DibSection invalid config\"" for a zero field
  // and "hdc && ..." / "bmp && \"Wtk_DibSection init error\"" when the
  // drawing layer refuses.
  virtual std::int32_t init(const Wtk_DibSectionConfig& config) = 0;
  virtual win::HDC hdc() const = 0;
  // The first byte of the top row.
  virtual std::uint8_t* bits() const = 0;
  // 8-bit sections: copies width x height bytes of the source (at most the
  // section's own size); other bit counts: WARN "setDiBits() format not supported".
  virtual void setDiBits(const std::uint8_t* src, std::int32_t srcStep, std::int32_t width, std::int32_t height) = 0;
  virtual std::int32_t stride() const = 0;
  virtual Wtk_DibSectionConfig config() const = 0;
};

class Wtk_DibSectionImpl : public Wtk_DibSection {
 public:
  // `logger` gets the size line; assertions carry `assertionSource`.
  explicit Wtk_DibSectionImpl(log4cplus::Logger logger, const char* assertionSource);
  Wtk_DibSectionImpl();
  // Deletes the device context, then the bitmap.
  ~Wtk_DibSectionImpl() override;
  Wtk_DibSectionImpl(const Wtk_DibSectionImpl&) = delete;
  Wtk_DibSectionImpl& operator=(const Wtk_DibSectionImpl&) = delete;

  std::int32_t init(const Wtk_DibSectionConfig& config) override;
  win::HDC hdc() const override { return dc_; }
  std::uint8_t* bits() const override { return bits_; }
  void setDiBits(const std::uint8_t* src, std::int32_t srcStep, std::int32_t width, std::int32_t height) override;
  std::int32_t stride() const override { return stride_; }
  Wtk_DibSectionConfig config() const override { return {width_, height_, bitCount_}; }

  static std::int32_t strideFor(std::int32_t width, std::int32_t bitCount) {
    return ((bitCount / 8) * width + 3) / 4 * 4;
  }

 protected:
  win::HDC dc_ = 0;
  win::HBITMAP bitmap_ = 0;
  std::uint8_t* bits_ = nullptr;
  std::int32_t stride_ = 0;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t bitCount_ = 0;

 private:
  log4cplus::Logger logger_;
  const char* source_;
};

// A new, empty section; `init` before use.
std::unique_ptr<Wtk_DibSection> createDibSection();

}  // namespace ks
