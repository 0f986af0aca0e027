/*
 * Copies a plane while replacing odd-row pixels that stray too far from their vertical neighbours.
 */
#include "platform/imaging/Deinterlace.h"

#include <cstring>

namespace ks::ipp {

IppStatus ippiDeinterlaceFilterCAVT_8u_C1R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep,
                                           int threshold, IppiSize roi) {
  if (!src || !dst) return ippStsNullPtrErr;
  if (roi.width < 0 || roi.height < 0) return ippStsSizeErr;
  const auto width = static_cast<std::size_t>(roi.width);
  const bool filter = roi.height >= 8 && roi.height % 2 == 0;
  for (int y = 0; y < roi.height; ++y) {
    const Ipp8u* __restrict s = src + static_cast<std::ptrdiff_t>(y) * srcStep;
    Ipp8u* __restrict d = dst + static_cast<std::ptrdiff_t>(y) * dstStep;
    if (!filter || y % 2 == 0 || y + 1 == roi.height) {
      std::memcpy(d, s, width);
      continue;
    }
    // Both neighbours come from the source, so they are unfiltered even rows.
    const Ipp8u* __restrict above = s - srcStep;
    const Ipp8u* __restrict below = s + srcStep;
    for (std::size_t x = 0; x < width; ++x) {
      const int mean = (above[x] + below[x] + 1) >> 1;
      const int diff = s[x] - mean;
      // The limit itself still passes: with 100 above, 103 below and threshold 10 the mean is 102,
      // so 112 is kept and 113 becomes 102.
      const bool combed = diff > threshold || -diff > threshold;
      d[x] = combed ? static_cast<Ipp8u>(mean) : s[x];
    }
  }
  return ippStsNoErr;
}

}  // namespace ks::ipp
