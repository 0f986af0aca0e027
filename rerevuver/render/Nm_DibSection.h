// The DIB section a matrix viewer 3 paints from, written directly by its
// frame decoder: the vision's working-image section (one implementation
// serves both), logging on the live-view engine's logger.
//
// Owned by its viewer; used on the viewer's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "cvcore/geometry/Wtk_DibSection.h"

namespace ks {

using DibConfig = Wtk_DibSectionConfig;

class Nm_DibSection final : public Wtk_DibSectionImpl {
 public:
  // Logs the size; raises the section's assertions (see Wtk_DibSection::init).
  static std::unique_ptr<Nm_DibSection> create(const DibConfig& config);

  win::HDC dc() const { return hdc(); }
  std::size_t byteSize() const { return static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height_); }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }

 private:
  Nm_DibSection();
};

}  // namespace ks
