/*
 * Arithmetic, statistics, fills, masked copies and alpha blending over image planes, each given as
 * a pointer, a row step and a region size. The public functions are mostly thin: they pick a
 * channel count, a sign or a mask and hand over to a shared helper in an unnamed namespace. Plane
 * arguments go through checkPlanes before a pixel is read or written, and its first failure is
 * returned as is. The work then runs either in OpenCV, on views made by cvView inside cvCall, or
 * in a loop that eachRow drives with rowAt giving the row pointers. Nothing is kept between calls:
 * running sums and averages live in the caller's srcDst plane.
 */
#include "platform/imaging/Arith.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/imaging/CvView.h"
#include "platform/imaging/KernelSupport.h"

// The saturating 8-bit arithmetic, the absolute difference, the float
// accumulations, the conversion and the mean and deviation give exactly the
// image primitives' results through OpenCV's core and imgproc (the tests
// compare them with hand-computed tables); fills, masked copies, thresholds
// and compositions are plain loops of our own.

namespace ks::ipp {

using detail::checkPlanes;
using detail::cvView;
using detail::rowAt;

namespace {

// Works in place, with srcDst as the first operand, so a subtraction gives srcDst - src. Results
// clamp to a byte instead of wrapping: 200 + 100 gives 255, and 50 - 80 gives 0.
IppStatus saturating(bool add, int channels, const Ipp8u* src, int srcStep, Ipp8u* srcDst, int srcDstStep,
                     IppiSize roi, int scale) {
  if (const IppStatus st = checkPlanes(roi, src, srcStep, channels, srcDst, srcDstStep, channels); st) return st;
  // Only unscaled results are produced; any other scale is refused before a pixel changes.
  if (scale != 0) return ippStsBadArgErr;
  return detail::cvCall([&] {
    const cv::Mat s = cvView(src, srcStep, roi, CV_8UC(channels));
    // OpenCV allocates a new output when size or type differ from what it needs. This view already
    // has both right, so the result lands in the caller's memory; a mismatch here would leave
    // srcDst unchanged without an error.
    cv::Mat d = cvView(srcDst, srcDstStep, roi, CV_8UC(channels));
    if (add)
      cv::add(d, s, d);
    else
      cv::subtract(d, s, d);
  });
}

// Running average: srcDst = (1 - alpha) * srcDst + alpha * src. With alpha 0.25, a stored 100 and
// a new 200 give 125. A null mask means every pixel is updated; with a mask, pixels where it is 0
// keep their old average.
template <typename Src>
IppStatus weighted(const Src* src, int srcStep, const Ipp8u* mask, int maskStep, Ipp32f* srcDst, int srcDstStep,
                   IppiSize roi, Ipp32f alpha) {
  if (const IppStatus st = checkPlanes(roi, src, srcStep, int(sizeof(Src)), srcDst, srcDstStep, 4); st) return st;
  if (mask)
    if (const IppStatus st = checkPlanes(roi, mask, maskStep, 1); st) return st;
  return detail::cvCall([&] {
    cv::Mat d = cvView(srcDst, srcDstStep, roi, CV_32F);
    // Src is a byte or a float, and its size alone selects the OpenCV type. Another one-byte or
    // four-byte type would be read as one of these two, so a new instantiation needs a change
    // here.
    const cv::Mat s = cvView(src, srcStep, roi, sizeof(Src) == 1 ? CV_8U : CV_32F);
    if (mask)
      cv::accumulateWeighted(s, d, alpha, cvView(mask, maskStep, roi, CV_8U));
    else
      cv::accumulateWeighted(s, d, alpha);
  });
}

// Adds the square of each source pixel to a float sum: a stored 100 and a source of 3 give 109.
// The mask works as in weighted, null meaning all pixels.
template <typename Src>
IppStatus addSquare(const Src* src, int srcStep, const Ipp8u* mask, int maskStep, Ipp32f* srcDst, int srcDstStep,
                    IppiSize roi) {
  if (const IppStatus st = checkPlanes(roi, src, srcStep, int(sizeof(Src)), srcDst, srcDstStep, 4); st) return st;
  if (mask)
    if (const IppStatus st = checkPlanes(roi, mask, maskStep, 1); st) return st;
  return detail::cvCall([&] {
    cv::Mat d = cvView(srcDst, srcDstStep, roi, CV_32F);
    const cv::Mat s = cvView(src, srcStep, roi, sizeof(Src) == 1 ? CV_8U : CV_32F);
    if (mask)
      cv::accumulateSquare(s, d, cvView(mask, maskStep, roi, CV_8U));
    else
      cv::accumulateSquare(s, d);
  });
}

// Both planes hold whole floats on every row.
IppStatus floatRows(const void* a, int aStep, const void* b, int bStep) {
  // The float loops below read rows through Ipp32f pointers, so both start and step are checked
  // against the 4-byte float first. When both planes fail, the status of the first is returned.
  if (const IppStatus st = detail::checkAligned(a, aStep, 4); st) return st;
  return detail::checkAligned(b, bStep, 4);
}

// Calls f(row pointers...) for every row of the region.
template <typename F>
void eachRow(IppiSize roi, F&& f) {
  // f receives the row index, not pointers, and derives its own row pointers from it. Rows run in
  // order from the top on the calling thread, which lets callers gather totals in captured
  // variables without a lock.
  for (int y = 0; y < roi.height; ++y) f(y);
}

}  // namespace

// The C1, C3 and C4 forms differ only in channel count. In the C4 form the fourth byte is added
// like the other three, so an alpha stored there changes too.
IppStatus ippiAdd_8u_C1IRSfs(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi, int scale) {
  return saturating(true, 1, s, ss, d, ds, roi, scale);
}
IppStatus ippiAdd_8u_C3IRSfs(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi, int scale) {
  return saturating(true, 3, s, ss, d, ds, roi, scale);
}
IppStatus ippiAdd_8u_C4IRSfs(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi, int scale) {
  return saturating(true, 4, s, ss, d, ds, roi, scale);
}
IppStatus ippiSub_8u_C1IRSfs(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi, int scale) {
  return saturating(false, 1, s, ss, d, ds, roi, scale);
}
IppStatus ippiSub_8u_C3IRSfs(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi, int scale) {
  return saturating(false, 3, s, ss, d, ds, roi, scale);
}
IppStatus ippiSub_8u_C4IRSfs(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi, int scale) {
  return saturating(false, 4, s, ss, d, ds, roi, scale);
}

// Adds bytes to a float sum without clamping. A float holds whole numbers exactly up to 2^24, so a
// sum started at 0 stays exact for 65793 additions of 255 (16777215); beyond 2^24 low bits begin
// to be lost.
IppStatus ippiAdd_8u32f_C1IR(const Ipp8u* src, int srcStep, Ipp32f* srcDst, int srcDstStep, IppiSize roi) {
  if (const IppStatus st = checkPlanes(roi, src, srcStep, 1, srcDst, srcDstStep, 4); st) return st;
  return detail::cvCall([&] {
    cv::Mat d = cvView(srcDst, srcDstStep, roi, CV_32F);
    cv::accumulate(cvView(src, srcStep, roi, CV_8U), d);
  });
}

namespace {
// srcDst = srcDst ± src over float rows.
template <int Sign>
IppStatus floatAddSub(const Ipp32f* src, int srcStep, Ipp32f* srcDst, int srcDstStep, IppiSize roi) {
  if (const IppStatus st = checkPlanes(roi, src, srcStep, 4, srcDst, srcDstStep, 4); st) return st;
  if (const IppStatus st = floatRows(src, srcStep, srcDst, srcDstStep); st) return st;
  // Sign is a template argument, so a single loop body serves both directions: with Sign -1, a
  // stored 5 and a source of 2 give 3.
  eachRow(roi, [&](int y) {
    const Ipp32f* s = rowAt(src, srcStep, y);
    Ipp32f* d = rowAt(srcDst, srcDstStep, y);
    for (int x = 0; x < roi.width; ++x) d[x] += Sign * s[x];
  });
  return ippStsNoErr;
}
}  // namespace

IppStatus ippiAdd_32f_C1IR(const Ipp32f* src, int srcStep, Ipp32f* srcDst, int srcDstStep, IppiSize roi) {
  return floatAddSub<1>(src, srcStep, srcDst, srcDstStep, roi);
}

IppStatus ippiSub_32f_C1IR(const Ipp32f* src, int srcStep, Ipp32f* srcDst, int srcDstStep, IppiSize roi) {
  return floatAddSub<-1>(src, srcStep, srcDst, srcDstStep, roi);
}

// The difference is taken without wrapping, so the order of the sources does not matter: 10 and
// 250 give 240 either way.
IppStatus ippiAbsDiff_8u_C1R(const Ipp8u* src1, int src1Step, const Ipp8u* src2, int src2Step, Ipp8u* dst,
                             int dstStep, IppiSize roi) {
  if (const IppStatus st = checkPlanes(roi, src1, src1Step, 1, src2, src2Step, 1, dst, dstStep, 1); st) return st;
  return detail::cvCall([&] {
    cv::Mat d = cvView(dst, dstStep, roi, CV_8U);
    cv::absdiff(cvView(src1, src1Step, roi, CV_8U), cvView(src2, src2Step, roi, CV_8U), d);
  });
}

IppStatus ippiAddWeighted_8u32f_C1IR(const Ipp8u* s, int ss, Ipp32f* d, int ds, IppiSize roi, Ipp32f alpha) {
  return weighted(s, ss, nullptr, 0, d, ds, roi, alpha);
}
IppStatus ippiAddWeighted_8u32f_C1IMR(const Ipp8u* s, int ss, const Ipp8u* m, int ms, Ipp32f* d, int ds,
                                      IppiSize roi, Ipp32f alpha) {
  // The null mask has to be refused here, because weighted takes null as "no mask" and would
  // update the whole region. The other masked averages and square sums do the same.
  if (!m) return ippStsNullPtrErr;
  return weighted(s, ss, m, ms, d, ds, roi, alpha);
}
IppStatus ippiAddWeighted_32f_C1IR(const Ipp32f* s, int ss, Ipp32f* d, int ds, IppiSize roi, Ipp32f alpha) {
  return weighted(s, ss, nullptr, 0, d, ds, roi, alpha);
}
IppStatus ippiAddWeighted_32f_C1IMR(const Ipp32f* s, int ss, const Ipp8u* m, int ms, Ipp32f* d, int ds,
                                    IppiSize roi, Ipp32f alpha) {
  if (!m) return ippStsNullPtrErr;
  return weighted(s, ss, m, ms, d, ds, roi, alpha);
}
IppStatus ippiAddSquare_8u32f_C1IR(const Ipp8u* s, int ss, Ipp32f* d, int ds, IppiSize roi) {
  return addSquare(s, ss, nullptr, 0, d, ds, roi);
}
IppStatus ippiAddSquare_8u32f_C1IMR(const Ipp8u* s, int ss, const Ipp8u* m, int ms, Ipp32f* d, int ds,
                                    IppiSize roi) {
  if (!m) return ippStsNullPtrErr;
  return addSquare(s, ss, m, ms, d, ds, roi);
}
IppStatus ippiAddSquare_32f_C1IR(const Ipp32f* s, int ss, Ipp32f* d, int ds, IppiSize roi) {
  return addSquare(s, ss, nullptr, 0, d, ds, roi);
}

IppStatus ippiMulC_32f_C1IR(Ipp32f value, Ipp32f* srcDst, int srcDstStep, IppiSize roi) {
  if (const IppStatus st = checkPlanes(roi, srcDst, srcDstStep, 4); st) return st;
  // floatRows takes two planes; with a single one, the same plane is passed twice.
  if (const IppStatus st = floatRows(srcDst, srcDstStep, srcDst, srcDstStep); st) return st;
  eachRow(roi, [&](int y) {
    Ipp32f* d = rowAt(srcDst, srcDstStep, y);
    for (int x = 0; x < roi.width; ++x) d[x] *= value;
  });
  return ippStsNoErr;
}

// A negative pixel does not stop the work: it becomes NaN, the rest of the region is still
// computed, and ippStsSqrtNegArg is returned at the end. A nonzero status from here can therefore
// come with a fully written plane.
IppStatus ippiSqrt_32f_C1IR(Ipp32f* srcDst, int srcDstStep, IppiSize roi) {
  if (const IppStatus st = checkPlanes(roi, srcDst, srcDstStep, 4); st) return st;
  if (const IppStatus st = floatRows(srcDst, srcDstStep, srcDst, srcDstStep); st) return st;
  bool negative = false;
  eachRow(roi, [&](int y) {
    Ipp32f* d = rowAt(srcDst, srcDstStep, y);
    for (int x = 0; x < roi.width; ++x) {
      // A NaN already in the plane fails this comparison, goes through sqrt and stays NaN without
      // raising the status. Negative zero takes that path too.
      if (d[x] < 0) {
        negative = true;
        d[x] = std::numeric_limits<Ipp32f>::quiet_NaN();
      } else {
        d[x] = std::sqrt(d[x]);
      }
    }
  });
  return negative ? ippStsSqrtNegArg : ippStsNoErr;
}

IppStatus ippiConvert_32f8u_C1R(const Ipp32f* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi,
                                IppRoundMode mode) {
  if (const IppStatus st = checkPlanes(roi, src, srcStep, 4, dst, dstStep, 1); st) return st;
  // Only the source is checked, since the destination holds single bytes.
  if (const IppStatus st = detail::checkAligned(src, srcStep, 4); st) return st;
  // OpenCV rounds to the nearest whole number, halves to the even one, and clamps to 0..255: 2.5
  // gives 2, 3.5 gives 4, and 300 gives 255.
  if (mode == ippRndNear) {
    return detail::cvCall([&] {
      cv::Mat d = cvView(dst, dstStep, roi, CV_8U);
      cvView(src, srcStep, roi, CV_32F).convertTo(d, CV_8U);
    });
  }
  eachRow(roi, [&](int y) {
    const Ipp32f* s = rowAt(src, srcStep, y);
    Ipp8u* d = rowAt(dst, dstStep, y);
    // Any mode other than ippRndNear cuts the fraction off: 254.9 gives 254. The two comparisons
    // come before the cast because converting a float outside the byte range is undefined. A NaN
    // fails both of them and becomes 0.
    for (int x = 0; x < roi.width; ++x) d[x] = s[x] >= 255.f ? 255 : s[x] > 0.f ? static_cast<Ipp8u>(s[x]) : 0;
  });
  return ippStsNoErr;
}

IppStatus ippiThreshold_LTValGTVal_8u_C1IR(Ipp8u* srcDst, int srcDstStep, IppiSize roi, Ipp8u thresholdLT,
                                           Ipp8u valueLT, Ipp8u thresholdGT, Ipp8u valueGT) {
  if (const IppStatus st = checkPlanes(roi, srcDst, srcDstStep, 1); st) return st;
  // Equal thresholds are accepted; crossed ones are refused, since a pixel could then lie below
  // one and above the other.
  if (thresholdLT > thresholdGT) return ippStsThresholdErr;
  eachRow(roi, [&](int y) {
    Ipp8u* d = rowAt(srcDst, srcDstStep, y);
    // Both limits are exclusive. With limits 50 and 200, 49 becomes valueLT, 50 and 200 stay, and
    // 201 becomes valueGT. A pixel just replaced is not tested again, so valueLT may itself lie
    // above thresholdGT.
    for (int x = 0; x < roi.width; ++x) d[x] = d[x] < thresholdLT ? valueLT : d[x] > thresholdGT ? valueGT : d[x];
  });
  return ippStsNoErr;
}

IppStatus ippiThreshold_Val_8u_C1IR(Ipp8u* srcDst, int srcDstStep, IppiSize roi, Ipp8u threshold, Ipp8u value,
                                    IppCmpOp op) {
  if (const IppStatus st = checkPlanes(roi, srcDst, srcDstStep, 1); st) return st;
  if (op != ippCmpLess && op != ippCmpGreater) return ippStsNotSupportedModeErr;
  const bool less = op == ippCmpLess;
  eachRow(roi, [&](int y) {
    Ipp8u* d = rowAt(srcDst, srcDstStep, y);
    // The comparison is strict in both directions, so a pixel equal to the threshold is kept.
    for (int x = 0; x < roi.width; ++x) d[x] = (less ? d[x] < threshold : d[x] > threshold) ? value : d[x];
  });
  return ippStsNoErr;
}

// The deviation is that of the whole population, dividing by the pixel count and not by one less:
// pixels 10 and 20 give mean 15 and deviation 5.
IppStatus ippiMean_StdDev_8u_C1R(const Ipp8u* src, int srcStep, IppiSize roi, Ipp64f* mean, Ipp64f* stdDev) {
  if (const IppStatus st = checkPlanes(roi, src, srcStep, 1); st) return st;
  if (!mean || !stdDev) return ippStsNullPtrErr;
  return detail::cvCall([&] {
    cv::Scalar m, sd;
    cv::meanStdDev(cvView(src, srcStep, roi, CV_8U), m, sd);
    *mean = m[0];
    *stdDev = sd[0];
  });
}

// Compares two pictures by covariance, variances and means: 4 * cxy * mx * my / ((vx + vy) * (mx²
// + my²)). Identical pictures that are not flat give 1. For pixels 1 and 3 in both, means,
// variances and covariance are all 2, so the result is 32 / 32. *quality is written only on
// success.
IppStatus ippiQualityIndex_8u32f_C1R(const Ipp8u* src1, int src1Step, const Ipp8u* src2, int src2Step,
                                     IppiSize roi, Ipp32f* quality) {
  if (const IppStatus st = checkPlanes(roi, src1, src1Step, 1, src2, src2Step, 1); st) return st;
  if (!quality) return ippStsNullPtrErr;
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  eachRow(roi, [&](int y) {
    const Ipp8u* a = rowAt(src1, src1Step, y);
    const Ipp8u* b = rowAt(src2, src2Step, y);
    // Each row is summed in 64-bit integers, so nothing is rounded within it. The totals in double
    // stay exact as long as they are below 2^53.
    std::int64_t ra = 0, rb = 0, raa = 0, rbb = 0, rab = 0;
    for (int x = 0; x < roi.width; ++x) {
      ra += a[x];
      rb += b[x];
      raa += a[x] * a[x];
      rbb += b[x] * b[x];
      rab += a[x] * b[x];
    }
    sx += double(ra), sy += double(rb), sxx += double(raa), syy += double(rbb), sxy += double(rab);
  });
  const double n = double(roi.width) * roi.height;
  const double mx = sx / n, my = sy / n;
  // A single pixel would otherwise divide 0 by 0, and the NaN would slip past the denominator test
  // below. With 1 here its variances are 0 and the call ends in ippStsDivByZeroErr.
  const double d = n > 1 ? n - 1 : 1;
  const double vx = (sxx - n * mx * mx) / d, vy = (syy - n * my * my) / d, cxy = (sxy - n * mx * my) / d;
  const double denominator = (vx + vy) * (mx * mx + my * my);
  // Comparing with exact zero works for two flat pictures: their sums are whole numbers, the means
  // come out as the pixel values themselves, and both variances are exactly 0. Two black pictures
  // also end here.
  if (denominator == 0) return ippStsDivByZeroErr;
  *quality = static_cast<Ipp32f>(4 * cxy * mx * my / denominator);
  return ippStsNoErr;
}

namespace {
template <bool Min>
IppStatus extreme(const Ipp8u* src, int srcStep, IppiSize roi, Ipp8u* out) {
  if (const IppStatus st = checkPlanes(roi, src, srcStep, 1); st) return st;
  if (!out) return ippStsNullPtrErr;
  // Starts at the value any pixel can replace: 255 when looking for the minimum, 0 for the
  // maximum.
  Ipp8u v = Min ? 255 : 0;
  eachRow(roi, [&](int y) {
    const Ipp8u* s = rowAt(src, srcStep, y);
    // The best value so far is carried from row to row: r starts from v and is stored back once
    // the row is done.
    Ipp8u r = v;
    for (int x = 0; x < roi.width; ++x) r = Min ? std::min(r, s[x]) : std::max(r, s[x]);
    v = r;
  });
  *out = v;
  return ippStsNoErr;
}
}  // namespace

IppStatus ippiMin_8u_C1R(const Ipp8u* src, int srcStep, IppiSize roi, Ipp8u* min) {
  return extreme<true>(src, srcStep, roi, min);
}
IppStatus ippiMax_8u_C1R(const Ipp8u* src, int srcStep, IppiSize roi, Ipp8u* max) {
  return extreme<false>(src, srcStep, roi, max);
}

namespace {
// One byte of every pixel of `pixel` bytes, where the mask (when given) is not 0.
IppStatus setChannel(int pixel, Ipp8u value, Ipp8u* dst, int dstStep, IppiSize roi, const Ipp8u* mask,
                     int maskStep) {
  // The byte written is the first of each pixel, so with 3-byte pixels bytes 0, 3, 6 and so on
  // change, and those between keep their values.
  if (const IppStatus st = checkPlanes(roi, dst, dstStep, pixel); st) return st;
  if (mask)
    if (const IppStatus st = checkPlanes(roi, mask, maskStep, 1); st) return st;
  eachRow(roi, [&](int y) {
    Ipp8u* d = rowAt(dst, dstStep, y);
    const Ipp8u* m = mask ? rowAt(mask, maskStep, y) : nullptr;
    for (int x = 0; x < roi.width; ++x)
      if (!m || m[x]) d[x * pixel] = value;
  });
  return ippStsNoErr;
}
}  // namespace

// The channel is chosen by the pointer: dst points at the wanted byte of the first pixel, so dst +
// 2 fills the third channel.
IppStatus ippiSet_8u_C3CR(Ipp8u value, Ipp8u* dst, int dstStep, IppiSize roi) {
  return setChannel(3, value, dst, dstStep, roi, nullptr, 0);
}
IppStatus ippiSet_8u_C4CR(Ipp8u value, Ipp8u* dst, int dstStep, IppiSize roi) {
  return setChannel(4, value, dst, dstStep, roi, nullptr, 0);
}
IppStatus ippiSet_8u_C1MR(Ipp8u value, Ipp8u* dst, int dstStep, IppiSize roi, const Ipp8u* mask, int maskStep) {
  // setChannel reads a null mask as "fill everything", so a missing mask is stopped here.
  if (!mask) return ippStsNullPtrErr;
  return setChannel(1, value, dst, dstStep, roi, mask, maskStep);
}

namespace {
// The vision overlay marks the changed pixels of every analysed picture,
// and where the mask is ragged a branch per pixel mispredicts about every
// other time. Each pixel is instead a 16-bit word whose low byte (the luma,
// bytes being little-endian) is replaced where the mask is set, 16 pixels a
// step.
KS_IMAGING_CLONES void setLumaRow(Ipp8u value, Ipp8u* __restrict d, const Ipp8u* __restrict m, int width) {
  using Mask16 = std::uint8_t __attribute__((vector_size(16)));
  using Words16 = std::uint16_t __attribute__((vector_size(32)));
  int x = 0;
  // Only full groups of 16 go through the vectors. For a width of 37 this covers pixels 0 to 31,
  // and the loop after it does 32 to 36, so nothing is read or written past the row.
  for (; x + 16 <= width; x += 16) {
    Mask16 m8;
    Words16 words;
    // Loading through memcpy lets the rows start at any address; dereferencing a vector pointer
    // would require an aligned one.
    std::memcpy(&m8, m + x, sizeof m8);
    std::memcpy(&words, d + 2 * x, sizeof words);
    // The mask bytes are widened to words so that they line up with the pixels. The comparison
    // then gives 0xFFFF for any nonzero byte and 0 otherwise, so a mask value of 1 counts as much
    // as 255.
    const Words16 set = reinterpret_cast<Words16>(__builtin_convertvector(m8, Words16) != 0);
    // Where set is 0xFFFF, the low byte is cleared and value put in, while the high byte stays:
    // 0x8030 with value 0xEB gives 0x80EB. Where set is 0, the word passes unchanged.
    words = (words & ~(set & 0xFF)) | (set & value);
    // All 16 pixels are written back, including those the mask leaves alone. Another thread must
    // not change pixels of the same row meanwhile, or its change could be overwritten with the old
    // value.
    std::memcpy(d + 2 * x, &words, sizeof words);
  }
  for (; x < width; ++x)
    if (m[x]) d[2 * x] = value;
}
}  // namespace

// Two bytes per pixel, of which only the first can change. Picture and mask must not overlap,
// because setLumaRow declares both pointers __restrict.
IppStatus setLumaMasked_8u_C2MR(Ipp8u value, Ipp8u* dst, int dstStep, IppiSize roi, const Ipp8u* mask,
                                int maskStep) {
  if (!mask) return ippStsNullPtrErr;
  if (const IppStatus st = checkPlanes(roi, dst, dstStep, 2, mask, maskStep, 1); st) return st;
  eachRow(roi, [&](int y) { setLumaRow(value, rowAt(dst, dstStep, y), rowAt(mask, maskStep, y), roi.width); });
  return ippStsNoErr;
}

// The three values are stored in the order given, value[0] in the lowest byte, so the caller must
// match the plane's channel order.
IppStatus ippiSet_8u_C3MR(const Ipp8u value[3], Ipp8u* dst, int dstStep, IppiSize roi, const Ipp8u* mask,
                          int maskStep) {
  if (!value) return ippStsNullPtrErr;
  if (const IppStatus st = checkPlanes(roi, dst, dstStep, 3, mask, maskStep, 1); st) return st;
  eachRow(roi, [&](int y) {
    Ipp8u* d = rowAt(dst, dstStep, y);
    const Ipp8u* m = rowAt(mask, maskStep, y);
    for (int x = 0; x < roi.width; ++x)
      if (m[x]) d[3 * x] = value[0], d[3 * x + 1] = value[1], d[3 * x + 2] = value[2];
  });
  return ippStsNoErr;
}

IppStatus ippiSet_16u_C1MR(Ipp16u value, Ipp16u* dst, int dstStep, IppiSize roi, const Ipp8u* mask, int maskStep) {
  if (const IppStatus st = checkPlanes(roi, dst, dstStep, 2, mask, maskStep, 1); st) return st;
  // The mask has one byte per pixel while the picture has two, so x indexes both directly, but
  // each plane advances by its own step.
  eachRow(roi, [&](int y) {
    Ipp16u* d = rowAt(dst, dstStep, y);
    const Ipp8u* m = rowAt(mask, maskStep, y);
    for (int x = 0; x < roi.width; ++x)
      if (m[x]) d[x] = value;
  });
  return ippStsNoErr;
}

namespace {
// Byte `from` of every source pixel of `srcPixel` bytes to byte `to` of
// every destination pixel of `dstPixel` bytes, where the mask allows.
IppStatus copyChannel(int srcPixel, int dstPixel, const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep,
                      IppiSize roi, const Ipp8u* mask, int maskStep) {
  if (const IppStatus st = checkPlanes(roi, src, srcStep, srcPixel, dst, dstStep, dstPixel); st) return st;
  if (mask)
    if (const IppStatus st = checkPlanes(roi, mask, maskStep, 1); st) return st;
  eachRow(roi, [&](int y) {
    const Ipp8u* s = rowAt(src, srcStep, y);
    Ipp8u* d = rowAt(dst, dstStep, y);
    const Ipp8u* m = mask ? rowAt(mask, maskStep, y) : nullptr;
    // The mask is tested once per row, which keeps the unmasked loop free of a test per pixel.
    if (m) {
      for (int x = 0; x < roi.width; ++x)
        if (m[x]) d[x * dstPixel] = s[x * srcPixel];
    } else {
      // Each side advances by its own pixel size: from 4-byte to 1-byte pixels, pixel 2 goes from
      // s[8] to d[2]. Other bytes of a wider destination pixel are not touched.
      for (int x = 0; x < roi.width; ++x) d[x * dstPixel] = s[x * srcPixel];
    }
  });
  return ippStsNoErr;
}
}  // namespace

IppStatus ippiCopy_8u_C4C1R(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi) {
  return copyChannel(4, 1, s, ss, d, ds, roi, nullptr, 0);
}
IppStatus ippiCopy_8u_C3C1R(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi) {
  return copyChannel(3, 1, s, ss, d, ds, roi, nullptr, 0);
}
// Fills one channel of three and leaves the other two. As with the channel fills, the caller
// selects the channel by where s or d points.
IppStatus ippiCopy_8u_C1C3R(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi) {
  return copyChannel(1, 3, s, ss, d, ds, roi, nullptr, 0);
}
// Writes the first byte of each 2-byte pixel. Unlike ippiCopy_8u_C1MR below, a null mask is
// accepted and copies every pixel.
IppStatus copyToLuma_8u_C1C2MR(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi, const Ipp8u* m, int ms) {
  return copyChannel(1, 2, s, ss, d, ds, roi, m, ms);
}
IppStatus ippiCopy_8u_C1MR(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi, const Ipp8u* m, int ms) {
  if (!m) return ippStsNullPtrErr;
  return copyChannel(1, 1, s, ss, d, ds, roi, m, ms);
}

// Copies whole pixels, the fourth byte included, where the mask is not 0.
IppStatus ippiCopy_8u_C4MR(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi, const Ipp8u* mask,
                           int maskStep) {
  if (const IppStatus st = checkPlanes(roi, src, srcStep, 4, dst, dstStep, 4, mask, maskStep, 1); st) return st;
  eachRow(roi, [&](int y) {
    const Ipp8u* s = rowAt(src, srcStep, y);
    Ipp8u* d = rowAt(dst, dstStep, y);
    const Ipp8u* m = rowAt(mask, maskStep, y);
    for (int x = 0; x < roi.width; ++x)
      if (m[x]) std::memcpy(d + 4 * x, s + 4 * x, 4);
  });
  return ippStsNoErr;
}

IppStatus ippiCopy_8u_AC4R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi) {
  if (const IppStatus st = checkPlanes(roi, src, srcStep, 4, dst, dstStep, 4); st) return st;
  eachRow(roi, [&](int y) {
    const Ipp8u* s = rowAt(src, srcStep, y);
    Ipp8u* d = rowAt(dst, dstStep, y);
    // The fourth byte of each destination pixel keeps its value, so this must not be turned into a
    // plain row copy.
    for (int x = 0; x < roi.width; ++x) d[4 * x] = s[4 * x], d[4 * x + 1] = s[4 * x + 1], d[4 * x + 2] = s[4 * x + 2];
  });
  return ippStsNoErr;
}

namespace {
// a over b with alphas in 0..255: a·αa + b·αb·(1 − αa), in integers.
inline Ipp8u over(int a, int alphaA, int b, int alphaB) {
  // The sum is scaled by 255 * 255 and divided only once, so rounding happens once. Its largest
  // value, 255³ = 16581375, fits an int and gives back 255. For a 200, alphaA 128, b 100, alphaB
  // 255: 6528000 + 3238500 = 9766500, which rounds to 150.
  const int v = a * alphaA * 255 + b * alphaB * (255 - alphaA);
  return static_cast<Ipp8u>((v + 255 * 255 / 2) / (255 * 255));
}

IppStatus alphaConst(int channels, const Ipp8u* src1, int src1Step, Ipp8u alpha1, const Ipp8u* src2, int src2Step,
                     Ipp8u alpha2, Ipp8u* dst, int dstStep, IppiSize roi, IppiAlphaType type) {
  if (const IppStatus st = checkPlanes(roi, src1, src1Step, channels, src2, src2Step, channels, dst, dstStep,
                                       channels);
      st)
    return st;
  if (type != ippAlphaOver) return ippStsNotSupportedModeErr;
  eachRow(roi, [&](int y) {
    const Ipp8u* a = rowAt(src1, src1Step, y);
    const Ipp8u* b = rowAt(src2, src2Step, y);
    Ipp8u* d = rowAt(dst, dstStep, y);
    // Every byte of a pixel gets the same pair of alphas, so the loop runs over bytes rather than
    // pixels. The result stays multiplied by its coverage: 200 at alpha 128 over a second picture
    // of alpha 0 gives 100.
    for (int i = 0; i < roi.width * channels; ++i) d[i] = over(a[i], alpha1, b[i], alpha2);
  });
  return ippStsNoErr;
}
}  // namespace

IppStatus ippiAlphaComp_8u_AC4R(const Ipp8u* src1, int src1Step, const Ipp8u* src2, int src2Step, Ipp8u* dst,
                                int dstStep, IppiSize roi, IppiAlphaType type) {
  if (const IppStatus st = checkPlanes(roi, src1, src1Step, 4, src2, src2Step, 4, dst, dstStep, 4); st) return st;
  if (type != ippAlphaOver) return ippStsNotSupportedModeErr;
  eachRow(roi, [&](int y) {
    const Ipp8u* a = rowAt(src1, src1Step, y);
    const Ipp8u* b = rowAt(src2, src2Step, y);
    Ipp8u* d = rowAt(dst, dstStep, y);
    for (int x = 0; x < roi.width; ++x) {
      // Both alphas are read before anything is written, and each colour byte is read before its
      // own is stored, so dst may be the same plane as either source.
      const int aa = a[4 * x + 3], ab = b[4 * x + 3];
      for (int c = 0; c < 3; ++c) d[4 * x + c] = over(a[4 * x + c], aa, b[4 * x + c], ab);
      // Coverage of the two layers, rounded to nearest: alphas 128 and 100 give 128 + 50 = 178. It
      // cannot pass 255, because the second term is at most 255 - aa. The colours above are not
      // divided by this alpha.
      d[4 * x + 3] = static_cast<Ipp8u>(aa + (ab * (255 - aa) + 127) / 255);
    }
  });
  return ippStsNoErr;
}

// Here the alphas are constants for the whole region, and the planes hold no alpha of their own.
IppStatus ippiAlphaCompC_8u_C1R(const Ipp8u* s1, int ss1, Ipp8u a1, const Ipp8u* s2, int ss2, Ipp8u a2, Ipp8u* d,
                                int ds, IppiSize roi, IppiAlphaType type) {
  return alphaConst(1, s1, ss1, a1, s2, ss2, a2, d, ds, roi, type);
}
IppStatus ippiAlphaCompC_8u_C3R(const Ipp8u* s1, int ss1, Ipp8u a1, const Ipp8u* s2, int ss2, Ipp8u a2, Ipp8u* d,
                                int ds, IppiSize roi, IppiAlphaType type) {
  return alphaConst(3, s1, ss1, a1, s2, ss2, a2, d, ds, roi, type);
}

}  // namespace ks::ipp
