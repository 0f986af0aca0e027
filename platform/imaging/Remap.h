// Table-driven remapping of packed 24-bit pictures: every destination
// pixel takes the source point its x and y tables give, by nearest
// neighbour (1), linear (2) or cubic (4) interpolation. A table entry
// outside the source rectangle, or one that is not a number, leaves its
// destination pixel as it was; nothing outside the source is ever read.
//
// A RemapPlan holds the tables turned into byte offsets and weights once,
// so a picture costs only the gathers; the plain call makes a plan and
// runs it. A plan is owned by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/imaging/Ipp.h"

namespace ks::ipp {

class RemapPlan {
 public:
  // The tables give dstSize entries, rows xStep and yStep bytes apart, in
  // the coordinates of the whole source picture (srcSize, srcStep).
  IppStatus build(IppiSize srcSize, int srcStep, IppiRect srcRoi, const Ipp32f* xMap, int xStep,
                  const Ipp32f* yMap, int yStep, IppiSize dstSize, int interpolation);
  // Remaps a picture of the size and step the plan was built for.
  IppStatus run(const Ipp8u* src, Ipp8u* dst, int dstStep) const;

  bool empty() const { return entries_.empty(); }
  int interpolation() const { return interpolation_; }

 private:
  // The offset of the entry's first tap (the top-left one; the pixel itself
  // for nearest neighbour), -1 for an entry outside the source; 10-bit
  // fractions of the next tap in x and y, and kEdge when a cubic
  // neighbourhood leaves the rectangle.
  struct Entry {
    std::int32_t offset;
    std::uint16_t wx;
    std::uint16_t wy;
  };
  static constexpr std::uint16_t kEdge = 0x8000;

  void runNearest(const Ipp8u* src, Ipp8u* dst, int dstStep) const;
  void runLinear(const Ipp8u* src, Ipp8u* dst, int dstStep) const;
  void runCubic(const Ipp8u* src, Ipp8u* dst, int dstStep) const;

  std::vector<Entry> entries_;
  IppiSize srcSize_{};
  int srcStep_ = 0;
  IppiRect srcRoi_{};
  IppiSize dstSize_{};
  int interpolation_ = 0;
  int tapX_ = 0;  // bytes to the next tap in x (0 for a one-pixel-wide source)
  int tapY_ = 0;
};

IppStatus ippiRemap_8u_C3R(const Ipp8u* src, IppiSize srcSize, int srcStep, IppiRect srcRoi, const Ipp32f* xMap,
                           int xMapStep, const Ipp32f* yMap, int yMapStep, Ipp8u* dst, int dstStep,
                           IppiSize dstSize, int interpolation);

}  // namespace ks::ipp
