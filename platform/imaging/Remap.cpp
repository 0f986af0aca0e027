/*
 * Resamples three-byte pixels at positions given by two float maps. Building a plan turns the maps
 * into one entry per destination pixel, in row order, with a source byte offset and fractional
 * weights; running it checks the pictures and walks the entries in that same order. A plan must be
 * built successfully before it runs, and can then serve many pictures, since running does not
 * change it. The offsets contain the source step, so each source must have the size and step given
 * to build.
 */
#include "platform/imaging/Remap.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/imaging/KernelSupport.h"

// Ours: OpenCV's remap interpolates in 5-bit fixed point and reads a
// border outside the source, where the primitive interpolates finely and
// skips points outside. Fractions here have 10 bits, so a result is within
// one of the exact float interpolation.

namespace ks::ipp {

using detail::rowAt;

namespace {

// The linear blend multiplies a byte by two such weights in int: 255 * 1024 * 1024 is about 267
// million and fits. With 12 bits it would overflow.
constexpr int kFractionBits = 10;
constexpr int kFractionOne = 1 << kFractionBits;

// Four-point Lagrange weights for a fraction t of the way from tap 1 to tap 2.
struct CubicWeights {
  std::array<std::array<float, 4>, kFractionOne + 1> w;
  CubicWeights() {
    for (int i = 0; i <= kFractionOne; ++i) {
      // The taps lie at -1, 0, 1 and 2. At t = 0 the weights are 0, 1, 0, 0; at t = 0.5 they are
      // -0.0625, 0.5625, 0.5625, -0.0625. They sum to 1, but the outer ones can be negative.
      const double t = double(i) / kFractionOne;
      w[i] = {float(-t * (t - 1) * (t - 2) / 6), float((t + 1) * (t - 1) * (t - 2) / 2),
              float(-(t + 1) * t * (t - 2) / 2), float((t + 1) * t * (t - 1) / 6)};
    }
  }
};

const CubicWeights& cubicWeights() {
  // Built on the first cubic run; the language makes this initialisation safe between threads, and
  // the table is only read afterwards.
  static const CubicWeights weights;
  return weights;
}

}  // namespace

IppStatus RemapPlan::build(IppiSize srcSize, int srcStep, IppiRect srcRoi, const Ipp32f* xMap, int xStep,
                           const Ipp32f* yMap, int yStep, IppiSize dstSize, int interpolation) {
  // Cleared before any check, so a failed build leaves no entries and run refuses the plan.
  entries_.clear();
  if (!xMap || !yMap) return ippStsNullPtrErr;
  if (const IppStatus st = detail::checkPlane(xMap, xStep, dstSize, 4); st) return st;
  if (const IppStatus st = detail::checkPlane(yMap, yStep, dstSize, 4); st) return st;
  if (const IppStatus st = detail::checkAligned(xMap, xStep, 4); st) return st;
  if (const IppStatus st = detail::checkAligned(yMap, yStep, 4); st) return st;
  if (srcSize.width < 1 || srcSize.height < 1) return ippStsSizeErr;
  if (srcStep < static_cast<std::int64_t>(srcSize.width) * 3) return ippStsStepErr;
  // Keeps every byte offset computed below within int.
  if (static_cast<std::int64_t>(srcStep) * srcSize.height > INT32_MAX) return ippStsSizeErr;
  if (srcRoi.width < 1 || srcRoi.height < 1 || srcRoi.x < 0 || srcRoi.y < 0 ||
      srcRoi.x > srcSize.width - srcRoi.width || srcRoi.y > srcSize.height - srcRoi.height)
    return ippStsRectErr;
  if (interpolation != IPPI_INTER_NN && interpolation != IPPI_INTER_LINEAR && interpolation != IPPI_INTER_CUBIC)
    return ippStsInterpolationErr;
  srcSize_ = srcSize, srcStep_ = srcStep, srcRoi_ = srcRoi, dstSize_ = dstSize, interpolation_ = interpolation;
  // Distance in bytes to the next column and row. It is 0 when the rectangle has just one, so the
  // linear blend then reads the same pixel twice.
  tapX_ = srcRoi.width > 1 ? 3 : 0;
  tapY_ = srcRoi.height > 1 ? srcStep : 0;
  const float x0 = float(srcRoi.x), y0 = float(srcRoi.y);
  const float x1 = float(srcRoi.x + srcRoi.width - 1), y1 = float(srcRoi.y + srcRoi.height - 1);
  const int lastX = srcRoi.x + srcRoi.width - 1, lastY = srcRoi.y + srcRoi.height - 1;
  entries_.resize(static_cast<std::size_t>(dstSize.width) * dstSize.height);
  Entry* e = entries_.data();
  for (int y = 0; y < dstSize.height; ++y) {
    const Ipp32f* mx = rowAt(xMap, xStep, y);
    const Ipp32f* my = rowAt(yMap, yStep, y);
    for (int x = 0; x < dstSize.width; ++x, ++e) {
      const float fx = mx[x], fy = my[x];
      // Written so that a NaN fails it too.
      if (!(fx >= x0 && fx <= x1 && fy >= y0 && fy <= y1)) {
        *e = {-1, 0, 0};
        // A negative offset tells the run loops to leave this destination pixel as it is.
        continue;
      }
      if (interpolation == IPPI_INTER_NN) {
        // Coordinates are not negative here, so the cast rounds down and 4.5 goes to 5. The
        // minimum guards against float rounding past the last column.
        const int ix = std::min(lastX, static_cast<int>(fx + 0.5f));
        const int iy = std::min(lastY, static_cast<int>(fy + 0.5f));
        *e = {iy * srcStep + ix * 3, 0, 0};
        continue;
      }
      int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
      int wx = static_cast<int>(std::lround((fx - float(ix)) * kFractionOne));
      int wy = static_cast<int>(std::lround((fy - float(iy)) * kFractionOne));
      // A fraction that rounds up to a whole pixel is carried over: 7.9999 gives 7 and 1024, which
      // becomes 8 and 0. This must precede the edge tests, which need the final index.
      if (wx == kFractionOne) ++ix, wx = 0;
      if (wy == kFractionOne) ++iy, wy = 0;
      std::uint16_t edge = 0;
      if (interpolation == IPPI_INTER_LINEAR) {
        // The last column or row reads its pair from the one before, with
        // all the weight on itself.
        if (ix >= lastX && tapX_) ix = lastX - 1, wx = kFractionOne;
        if (iy >= lastY && tapY_) iy = lastY - 1, wy = kFractionOne;
      } else if (ix - 1 < srcRoi.x || ix + 2 > lastX || iy - 1 < srcRoi.y || iy + 2 > lastY) {
        // Set when any of the 4 by 4 taps would leave the rectangle; with columns 0 to 9, only ix
        // from 1 to 7 is free of it. The one flag covers both axes and travels in wx.
        edge = kEdge;
      }
      *e = {iy * srcStep + ix * 3, static_cast<std::uint16_t>(wx | edge), static_cast<std::uint16_t>(wy)};
    }
  }
  return ippStsNoErr;
}

IppStatus RemapPlan::run(const Ipp8u* src, Ipp8u* dst, int dstStep) const {
  if (entries_.empty()) return ippStsBadArgErr;
  if (const IppStatus st = detail::checkPlane(src, srcStep_, srcSize_, 3); st) return st;
  if (const IppStatus st = detail::checkPlane(dst, dstStep, dstSize_, 3); st) return st;
  switch (interpolation_) {
    case IPPI_INTER_NN:
      runNearest(src, dst, dstStep);
      break;
    case IPPI_INTER_LINEAR:
      runLinear(src, dst, dstStep);
      break;
    // Only cubic is left, as build accepts no other kinds.
    default:
      runCubic(src, dst, dstStep);
  }
  return ippStsNoErr;
}

void RemapPlan::runNearest(const Ipp8u* src, Ipp8u* dst, int dstStep) const {
  const Entry* e = entries_.data();
  for (int y = 0; y < dstSize_.height; ++y) {
    Ipp8u* d = rowAt(dst, dstStep, y);
    // The entry and destination pointers advance in the loop header, so a skipped pixel keeps them
    // in step.
    for (int x = 0; x < dstSize_.width; ++x, ++e, d += 3) {
      if (e->offset < 0) continue;
      const Ipp8u* s = src + e->offset;
      d[0] = s[0], d[1] = s[1], d[2] = s[2];
    }
  }
}

void RemapPlan::runLinear(const Ipp8u* src, Ipp8u* dst, int dstStep) const {
  const Entry* e = entries_.data();
  const int tx = tapX_, ty = tapY_;
  for (int y = 0; y < dstSize_.height; ++y) {
    Ipp8u* d = rowAt(dst, dstStep, y);
    for (int x = 0; x < dstSize_.width; ++x, ++e, d += 3) {
      if (e->offset < 0) continue;
      const Ipp8u* a = src + e->offset;
      const Ipp8u* b = a + ty;
      const int wx = e->wx, wy = e->wy, ux = kFractionOne - wx, uy = kFractionOne - wy;
      for (int c = 0; c < 3; ++c) {
        const int top = a[c] * ux + a[c + tx] * wx;
        const int bottom = b[c] * ux + b[c + tx] * wx;
        // The four weights sum to 1 << 20, so adding half of that and shifting rounds to nearest
        // and cannot exceed 255. Neighbours 100 and 200 with wx 256 give 125.
        d[c] = static_cast<Ipp8u>((top * uy + bottom * wy + (1 << (2 * kFractionBits - 1))) >> (2 * kFractionBits));
      }
    }
  }
}

void RemapPlan::runCubic(const Ipp8u* src, Ipp8u* dst, int dstStep) const {
  const Entry* e = entries_.data();
  const auto& table = cubicWeights().w;
  const int firstX = srcRoi_.x, lastX = srcRoi_.x + srcRoi_.width - 1;
  const int firstY = srcRoi_.y, lastY = srcRoi_.y + srcRoi_.height - 1;
  for (int y = 0; y < dstSize_.height; ++y) {
    Ipp8u* d = rowAt(dst, dstStep, y);
    for (int x = 0; x < dstSize_.width; ++x, ++e, d += 3) {
      if (e->offset < 0) continue;
      const bool edge = e->wx & kEdge;
      const auto& wx = table[e->wx & ~kEdge];
      const auto& wy = table[e->wy];
      // A row's pixels fit within the step, so division recovers the position: offset 981 with
      // step 320 is row 3, column 7.
      const int iy = e->offset / srcStep_, ix = (e->offset % srcStep_) / 3;
      // Near the rectangle's edges the taps repeat its outermost pixels.
      int cols[4], rows[4];
      for (int k = 0; k < 4; ++k) {
        // With the rectangle starting at column 0, ix = 0 gives the columns 0, 0, 1, 2.
        cols[k] = 3 * (edge ? std::clamp(ix - 1 + k, firstX, lastX) : ix - 1 + k);
        rows[k] = srcStep_ * (edge ? std::clamp(iy - 1 + k, firstY, lastY) : iy - 1 + k);
      }
      for (int c = 0; c < 3; ++c) {
        float v = 0;
        for (int j = 0; j < 4; ++j) {
          const Ipp8u* r = src + rows[j] + c;
          v += wy[j] * (wx[0] * r[cols[0]] + wx[1] * r[cols[1]] + wx[2] * r[cols[2]] + wx[3] * r[cols[3]]);
        }
        // Negative weights can overshoot: 0, 255, 255, 0 at the midpoint gives about 287, so the
        // value must be saturated.
        d[c] = detail::roundSat8(v);
      }
    }
  }
}

// Builds a plan for a single use; with unchanging maps, a kept RemapPlan saves redoing that work
// for each picture.
IppStatus ippiRemap_8u_C3R(const Ipp8u* src, IppiSize srcSize, int srcStep, IppiRect srcRoi, const Ipp32f* xMap,
                           int xMapStep, const Ipp32f* yMap, int yMapStep, Ipp8u* dst, int dstStep,
                           IppiSize dstSize, int interpolation) {
  RemapPlan plan;
  if (const IppStatus st =
          plan.build(srcSize, srcStep, srcRoi, xMap, xMapStep, yMap, yMapStep, dstSize, interpolation);
      st)
    return st;
  return plan.run(src, dst, dstStep);
}

}  // namespace ks::ipp
