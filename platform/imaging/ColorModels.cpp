/*
 * Converts pixels row by row in memory the caller owns. The loops written out here check planes
 * and arguments before they write a pixel, then step through the region by byte steps. Both grey
 * entry points run one shared loop that differs only in the pixel size, and the 4:2:0 conversion
 * lets the BGR converter do the work and then reorders its output. Arithmetic in these loops is
 * integer except in the L2 gradient and the twist, and they keep nothing between calls.
 */
#include "platform/imaging/ColorModels.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/imaging/ColorConvert.h"
#include "platform/imaging/KernelSupport.h"

// All ours: OpenCV's grey weights round differently, its HSV scales hue to
// 0..180 and it has no colour gradient, twist or 4:2:2 split.

namespace ks::ipp {

using detail::checkPlanes;
using detail::rowAt;

namespace {

// 14-bit weights of 0.299, 0.587 and 0.114 that sum to 1.
constexpr int kGreyR = 4899, kGreyG = 9617, kGreyB = 1868;

// The weights add up to 16384, so white gives exactly 255 and the cast cannot wrap. Adding 1 <<
// 13, half a unit, makes the shift round to nearest: pure red gives (255 * 4899 + 8192) >> 14 =
// 76.
IppStatus toGray(int pixel, const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi) {
  if (const IppStatus st = checkPlanes(roi, src, srcStep, pixel, dst, dstStep, 1); st) return st;
  for (int y = 0; y < roi.height; ++y) {
    const Ipp8u* s = rowAt(src, srcStep, y);
    Ipp8u* d = rowAt(dst, dstStep, y);
    for (int x = 0; x < roi.width; ++x, s += pixel)
      d[x] = static_cast<Ipp8u>((s[0] * kGreyR + s[1] * kGreyG + s[2] * kGreyB + (1 << 13)) >> 14);
  }
  return ippStsNoErr;
}

}  // namespace

IppStatus ippiRGBToGray_8u_C3C1R(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi) {
  return toGray(3, s, ss, d, ds, roi);
}
IppStatus ippiRGBToGray_8u_AC4C1R(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi) {
  return toGray(4, s, ss, d, ds, roi);
}

IppStatus ippiRGBToHSV_8u_C3R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi) {
  if (const IppStatus st = checkPlanes(roi, src, srcStep, 3, dst, dstStep, 3); st) return st;
  for (int y = 0; y < roi.height; ++y) {
    const Ipp8u* s = rowAt(src, srcStep, y);
    Ipp8u* d = rowAt(dst, dstStep, y);
    for (int x = 0; x < roi.width; ++x, s += 3, d += 3) {
      const int r = s[0], g = s[1], b = s[2];
      const int v = std::max({r, g, b}), c = v - std::min({r, g, b});
      int h = 0;
      // Grey pixels have no hue and would divide by zero below, so they keep h = 0.
      if (c > 0) {
        // Sixths of the circle, in degrees times c.
        const int deg = v == r ? 60 * (g - b) : v == g ? 120 * c + 60 * (b - r) : 240 * c + 60 * (r - g);
        // Negative angles occur only when red is largest and blue exceeds green. For (255, 0,
        // 128), c is 255 and deg is -7680, which wraps to 84120 and gives h = 233. The wrapped
        // angle stays below 360 * c, so h is at most 254.
        const int wrapped = deg < 0 ? deg + 360 * c : deg;
        h = wrapped * 255 / (360 * c);
      }
      d[0] = static_cast<Ipp8u>(h);
      // Black has v = 0 and gets saturation 0 instead of a division by zero.
      d[1] = static_cast<Ipp8u>(v ? c * 255 / v : 0);
      d[2] = static_cast<Ipp8u>(v);
    }
  }
  return ippStsNoErr;
}

IppStatus ippiGradientColorToGray_8u_C3C1R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi,
                                           IppiNorm norm) {
  if (const IppStatus st = checkPlanes(roi, src, srcStep, 3, dst, dstStep, 1); st) return st;
  if (norm != ippiNormL2 && norm != ippiNormL1 && norm != ippiNormInf) return ippStsBadArgErr;
  const int last = roi.width - 1;
  for (int y = 0; y < roi.height; ++y) {
    // Clamping the row index repeats the edge, so the first and last rows use a one-sided
    // difference. Rows are read again for the next y, so the destination must not share memory
    // with the source.
    const Ipp8u* up = rowAt(src, srcStep, std::max(0, y - 1));
    const Ipp8u* here = rowAt(src, srcStep, y);
    const Ipp8u* down = rowAt(src, srcStep, std::min(roi.height - 1, y + 1));
    Ipp8u* d = rowAt(dst, dstStep, y);
    for (int x = 0; x <= last; ++x) {
      const int l = 3 * std::max(0, x - 1), r = 3 * std::min(last, x + 1), m = 3 * x;
      int sumSq = 0, sumAbs = 0, peak = 0;
      for (int c = 0; c < 3; ++c) {
        const int gx = here[r + c] - here[l + c], gy = down[m + c] - up[m + c];
        sumSq += gx * gx + gy * gy;
        sumAbs += std::abs(gx) + std::abs(gy);
        peak = std::max({peak, std::abs(gx), std::abs(gy)});
      }
      // With gx = 3 and gy = 4 in one channel and no change in the others, L2 gives 5, L1 gives 7
      // and infinity gives 4. The differences are not halved.
      const int v = norm == ippiNormL2   ? static_cast<int>(std::lround(std::sqrt(static_cast<double>(sumSq))))
                    : norm == ippiNormL1 ? sumAbs
                                         : peak;
      d[x] = detail::sat8(v);
    }
  }
  return ippStsNoErr;
}

IppStatus ippiColorTwist32f_8u_AC4IR(Ipp8u* srcDst, int srcDstStep, IppiSize roi, const Ipp32f twist[3][4]) {
  if (const IppStatus st = checkPlanes(roi, srcDst, srcDstStep, 4); st) return st;
  if (!twist) return ippStsNullPtrErr;
  for (int y = 0; y < roi.height; ++y) {
    Ipp8u* p = rowAt(srcDst, srcDstStep, y);
    for (int x = 0; x < roi.width; ++x, p += 4) {
      // The three inputs are copied first because the loop overwrites p[0] before it computes p[1]
      // and p[2].
      const float r = p[0], g = p[1], b = p[2];
      for (int c = 0; c < 3; ++c)
        p[c] = detail::roundSat8(twist[c][0] * r + twist[c][1] * g + twist[c][2] * b + twist[c][3]);
    }
  }
  return ippStsNoErr;
}

IppStatus ippiYUV420ToRGB_8u_P3C3R(const Ipp8u* const src[3], const int srcStep[3], Ipp8u* dst, int dstStep,
                                   IppiSize roi) {
  // The converter writes B, G, R; swapping the outer bytes in place makes that R, G, B. On failure
  // the swap is skipped and the status passed on.
  const IppStatus st = ippiYUV420ToBGR_8u_P3C3R(src, srcStep, dst, dstStep, roi);
  if (st != ippStsNoErr) return st;
  for (int y = 0; y < (roi.height & ~1); ++y) {
    Ipp8u* p = rowAt(dst, dstStep, y);
    for (int x = 0; x < (roi.width & ~1); ++x, p += 3) std::swap(p[0], p[2]);
  }
  return ippStsNoErr;
}

IppStatus ippiYCbCr422_8u_C2P3R(const Ipp8u* src, int srcStep, Ipp8u* const dst[3], const int dstStep[3],
                                IppiSize roi) {
  // The two arrays must be tested before their elements are read for the plane checks.
  if (!dst || !dstStep) return ippStsNullPtrErr;
  if (const IppStatus st = checkPlanes(roi, src, srcStep, 2, dst[0], dstStep[0], 1); st) return st;
  if (roi.width % 2) return ippStsSizeErr;
  const IppiSize half{roi.width / 2, roi.height};
  if (const IppStatus st = checkPlanes(half, dst[1], dstStep[1], 1, dst[2], dstStep[2], 1); st) return st;
  for (int y = 0; y < roi.height; ++y) {
    const Ipp8u* s = rowAt(src, srcStep, y);
    Ipp8u* py = rowAt(dst[0], dstStep[0], y);
    Ipp8u* pu = rowAt(dst[1], dstStep[1], y);
    Ipp8u* pv = rowAt(dst[2], dstStep[2], y);
    // Four bytes hold two pixels in the order Y, U, Y, V, so each pass writes two luma values and
    // one of each chroma.
    for (int i = 0; i < half.width; ++i, s += 4) {
      py[2 * i] = s[0];
      pu[i] = s[1];
      py[2 * i + 1] = s[2];
      pv[i] = s[3];
    }
  }
  return ippStsNoErr;
}

}  // namespace ks::ipp
