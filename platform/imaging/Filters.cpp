/*
 * Filters planes in the caller's memory and reports failure by status. Each filter checks its
 * planes and then its mask or other arguments; after that it either hands views to OpenCV inside
 * cvCall, which turns exceptions into a status, or runs its own loop. The Sobel pair and the
 * erosion and dilation pair each share one helper chosen by a flag. The distance transform takes
 * its step costs from the caller, who can get them from the metrics function first. No results are
 * kept between calls.
 */
#include "platform/imaging/Filters.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

#include "platform/imaging/CvView.h"
#include "platform/imaging/KernelSupport.h"

// Box, median, Gauss and Sobel filters, erosion, dilation and Canny give
// the primitives' results through OpenCV (a table test holds each to a
// hand-computed case); OpenCV reads the real pixels around the region
// because the views are made one pixel larger. The Laplace kernel (OpenCV's
// differs) and the integer distance transform are our own loops.

namespace ks::ipp {

using detail::checkPlanes;
using detail::cvView;
using detail::rowAt;

namespace {

// Only a centred 3x3 mask is accepted, because the views are widened by exactly one pixel on each
// side; a larger or shifted mask would need pixels beyond that margin.
bool is3x3(IppiSize mask, IppiPoint anchor) {
  return mask.width == 3 && mask.height == 3 && anchor.x == 1 && anchor.y == 1;
}

IppStatus morphology(bool erode, Ipp8u* srcDst, int step, IppiSize roi) {
  if (const IppStatus st = checkPlanes(roi, srcDst, step, 1); st) return st;
  return detail::cvCall([&] {
    // Source and result are the same view. It is a region inside a wider Mat, so OpenCV finds the
    // neighbours in the parent but writes the region only.
    cv::Mat m = cvView(srcDst, step, roi, CV_8U, 1);
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, {3, 3});
    if (erode)
      cv::erode(m, m, kernel);
    else
      cv::dilate(m, m, kernel);
  });
}

IppStatus sobel(bool horizontal, const Ipp8u* src, int srcStep, Ipp16s* dst, int dstStep, IppiSize roi,
                IppiMaskSize mask) {
  if (const IppStatus st = checkPlanes(roi, src, srcStep, 1, dst, dstStep, 2); st) return st;
  if (mask != ippMskSize3x3) return ippStsMaskSizeErr;
  return detail::cvCall([&] {
    // The view already has the size and type of the result, so OpenCV writes into the caller's
    // memory instead of allocating a new matrix. The other filters with a separate destination
    // rely on this too.
    cv::Mat d = cvView(dst, dstStep, roi, CV_16S);
    const cv::Mat s = cvView(src, srcStep, roi, CV_8U, 1);
    // OpenCV's x derivative is right minus left, so the scale of -1 turns it into left minus
    // right: with 10 in the left column and 20 in the right the result is -40. Results lie within
    // -1020..1020 and fit 16 bits.
    if (horizontal)
      cv::Sobel(s, d, CV_16S, 0, 1, 3, 1.0);
    else
      cv::Sobel(s, d, CV_16S, 1, 0, 3, -1.0);
  });
}

}  // namespace

IppStatus ippiFilterBox_8u_C1IR(Ipp8u* srcDst, int srcDstStep, IppiSize roi, IppiSize mask, IppiPoint anchor) {
  if (const IppStatus st = checkPlanes(roi, srcDst, srcDstStep, 1); st) return st;
  if (!is3x3(mask, anchor)) return ippStsMaskSizeErr;
  return detail::cvCall([&] {
    cv::Mat m = cvView(srcDst, srcDstStep, roi, CV_8U, 1);
    cv::blur(m, m, {3, 3});
  });
}

IppStatus ippiFilterMedian_8u_C1R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi,
                                  IppiSize mask, IppiPoint anchor) {
  if (const IppStatus st = checkPlanes(roi, src, srcStep, 1, dst, dstStep, 1); st) return st;
  if (!is3x3(mask, anchor)) return ippStsMaskSizeErr;
  return detail::cvCall([&] {
    cv::Mat d = cvView(dst, dstStep, roi, CV_8U);
    cv::medianBlur(cvView(src, srcStep, roi, CV_8U, 1), d, 3);
  });
}

IppStatus ippiFilterGauss_8u_C1R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi,
                                 IppiMaskSize mask) {
  if (const IppStatus st = checkPlanes(roi, src, srcStep, 1, dst, dstStep, 1); st) return st;
  if (mask != ippMskSize3x3) return ippStsMaskSizeErr;
  return detail::cvCall([&] {
    cv::Mat d = cvView(dst, dstStep, roi, CV_8U);
    // With sigma 0 OpenCV chooses the kernel from the size, which for 3 is 1/4, 1/2, 1/4 in each
    // direction.
    cv::GaussianBlur(cvView(src, srcStep, roi, CV_8U, 1), d, {3, 3}, 0, 0);
  });
}

IppStatus ippiFilterLaplace_8u_C1R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi,
                                   IppiMaskSize mask) {
  if (const IppStatus st = checkPlanes(roi, src, srcStep, 1, dst, dstStep, 1); st) return st;
  if (mask != ippMskSize3x3) return ippStsMaskSizeErr;
  for (int y = 0; y < roi.height; ++y) {
    // On the first and last rows, and at x - 1 and x + 1 on the sides, these reads leave the
    // region by one pixel. Source and destination must be separate, since later pixels still need
    // the original values.
    const Ipp8u* above = rowAt(src, srcStep, y - 1);
    const Ipp8u* here = rowAt(src, srcStep, y);
    const Ipp8u* below = rowAt(src, srcStep, y + 1);
    Ipp8u* d = rowAt(dst, dstStep, y);
    for (int x = 0; x < roi.width; ++x) {
      const int around = above[x - 1] + above[x] + above[x + 1] + here[x - 1] + here[x + 1] + below[x - 1] +
                         below[x] + below[x + 1];
      // A flat area gives 0; a pixel of 101 among eight of 100 gives 808 - 800 = 8.
      // Darker-than-surroundings pixels go negative and end at 0.
      d[x] = detail::sat8(8 * here[x] - around);
    }
  }
  return ippStsNoErr;
}

IppStatus ippiFilterSobelHoriz_8u16s_C1R(const Ipp8u* s, int ss, Ipp16s* d, int ds, IppiSize roi, IppiMaskSize m) {
  return sobel(true, s, ss, d, ds, roi, m);
}
IppStatus ippiFilterSobelVert_8u16s_C1R(const Ipp8u* s, int ss, Ipp16s* d, int ds, IppiSize roi, IppiMaskSize m) {
  return sobel(false, s, ss, d, ds, roi, m);
}
IppStatus ippiErode3x3_8u_C1IR(Ipp8u* srcDst, int step, IppiSize roi) { return morphology(true, srcDst, step, roi); }
IppStatus ippiDilate3x3_8u_C1IR(Ipp8u* srcDst, int step, IppiSize roi) {
  return morphology(false, srcDst, step, roi);
}

IppStatus ippiCannyGetSize(IppiSize roi, int* bufferSize) {
  if (!bufferSize) return ippStsNullPtrErr;
  if (roi.width < 1 || roi.height < 1) return ippStsSizeErr;
  *bufferSize = 1;  // OpenCV keeps its own work memory
  return ippStsNoErr;
}

IppStatus ippiCanny_16s8u_C1R(const Ipp16s* dx, int dxStep, const Ipp16s* dy, int dyStep, Ipp8u* dst, int dstStep,
                              IppiSize roi, Ipp32f lowThreshold, Ipp32f highThreshold, Ipp8u*) {
  if (const IppStatus st = checkPlanes(roi, dx, dxStep, 2, dy, dyStep, 2, dst, dstStep, 1); st) return st;
  // Equal thresholds are accepted; then no weak edges are left for hysteresis to join.
  if (lowThreshold < 0 || highThreshold < lowThreshold) return ippStsBadArgErr;
  return detail::cvCall([&] {
    cv::Mat d = cvView(dst, dstStep, roi, CV_8U);
    // The last argument selects |dx| + |dy| as the magnitude, so thresholds are in that unit: dx =
    // 30 and dy = -40 count as 70, not 50.
    cv::Canny(cvView(dx, dxStep, roi, CV_16S), cvView(dy, dyStep, roi, CV_16S), d, lowThreshold, highThreshold, false);
  });
}

IppStatus ippiGetDistanceTransformMask_32s(int kernelSize, IppiNorm norm, Ipp32s* metrics) {
  if (!metrics) return ippStsNullPtrErr;
  if (kernelSize != 3) return ippStsBadArgErr;
  // The first metric is the cost of a straight step, the second of a diagonal one. The L2 pair
  // approximates the ratio 1.414 by 3 / 2, so its distances come out in half pixels: a direct
  // neighbour of a zero pixel gets 2.
  switch (norm) {
    case ippiNormInf:
      metrics[0] = 1, metrics[1] = 1;
      return ippStsNoErr;
    case ippiNormL1:
      metrics[0] = 1, metrics[1] = 2;
      return ippStsNoErr;
    case ippiNormL2:
      metrics[0] = 2, metrics[1] = 3;
      return ippStsNoErr;
  }
  return ippStsBadArgErr;
}

IppStatus ippiDistanceTransform_3x3_8u_C1IR(Ipp8u* srcDst, int srcDstStep, IppiSize roi, const Ipp32s metrics[2]) {
  if (const IppStatus st = checkPlanes(roi, srcDst, srcDstStep, 1); st) return st;
  if (!metrics) return ippStsNullPtrErr;
  if (metrics[0] < 0 || metrics[1] < 0) return ippStsBadArgErr;
  // Two chamfer passes over a row-major copy with a margin of "far" cells,
  // so the region's own edges need no special case.
  constexpr int kFar = 1 << 20;
  const int w = roi.width + 2;
  std::vector<int> dist(static_cast<std::size_t>(w) * (roi.height + 2), kFar);
  // Coordinates may run from -1 to the width or height inclusive, which lands in the margin. For a
  // region 4 wide w is 6, so at(0, 0) is element 7.
  auto at = [&](int x, int y) -> int& { return dist[static_cast<std::size_t>(y + 1) * w + (x + 1)]; };
  for (int y = 0; y < roi.height; ++y) {
    const Ipp8u* s = rowAt(srcDst, srcDstStep, y);
    for (int x = 0; x < roi.width; ++x) at(x, y) = s[x] ? kFar : 0;
  }
  const int a = metrics[0], b = metrics[1];
  // The first pass uses only neighbours already visited in this order, left and above; the second
  // runs backwards and uses the other four. With costs of 1 a row 0 x x x 0 becomes 0 1 2 3 0 and
  // then 0 1 2 1 0. The margin is read but not written, so it stays far.
  for (int y = 0; y < roi.height; ++y)
    for (int x = 0; x < roi.width; ++x)
      at(x, y) = std::min({at(x, y), at(x - 1, y) + a, at(x - 1, y - 1) + b, at(x, y - 1) + a, at(x + 1, y - 1) + b});
  for (int y = roi.height - 1; y >= 0; --y)
    for (int x = roi.width - 1; x >= 0; --x)
      at(x, y) = std::min({at(x, y), at(x + 1, y) + a, at(x + 1, y + 1) + b, at(x, y + 1) + a, at(x - 1, y + 1) + b});
  for (int y = 0; y < roi.height; ++y) {
    Ipp8u* s = rowAt(srcDst, srcDstStep, y);
    // If the region has no zero pixel the cells remain at kFar, and the whole region becomes 255.
    for (int x = 0; x < roi.width; ++x) s[x] = static_cast<Ipp8u>(std::min(at(x, y), 255));
  }
  return ippStsNoErr;
}

}  // namespace ks::ipp
