/*
 * Fills connected regions of an 8-bit plane and keeps a motion history, both in place. The two
 * public fills share one helper and differ only in the tolerances they hand it; it checks the
 * arguments, runs OpenCV on a view of the plane and translates the result. The buffer argument of
 * the fills is ignored. No state is kept between calls.
 */
#include "platform/imaging/Segment.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/imaging/CvView.h"
#include "platform/imaging/KernelSupport.h"

// Both flood fills are OpenCV's (4-connectivity, fixed value or floating
// range): its area and rectangle are the primitives'.

namespace ks::ipp {

using detail::checkPlanes;
using detail::cvView;
using detail::rowAt;

namespace {

IppStatus fill(Ipp8u* srcDst, int step, IppiSize roi, IppiPoint seed, Ipp8u newValue, int lo, int up,
               IppiConnectedComp* region) {
  if (const IppStatus st = checkPlanes(roi, srcDst, step, 1); st) return st;
  if (!region) return ippStsNullPtrErr;
  // cv::floodFill raises an error for a seed outside the image, so this test comes first and gives
  // the case its own status.
  if (seed.x < 0 || seed.y < 0 || seed.x >= roi.width || seed.y >= roi.height) return ippStsOutOfRangeErr;
  return detail::cvCall([&] {
    cv::Mat m = cvView(srcDst, step, roi, CV_8U);
    cv::Rect box;
    // Without FLOODFILL_FIXED_RANGE each pixel is compared with its filled neighbour, not with the
    // seed: with up = 1, a seed of 10 in the run 10, 11, 12 fills all three.
    const int area = cv::floodFill(m, cv::Point(seed.x, seed.y), cv::Scalar(newValue), &box, cv::Scalar(lo),
                                   cv::Scalar(up), 4);
    region->area = area;
    region->value[0] = newValue;
    region->value[1] = region->value[2] = 0;
    region->rect = {box.x, box.y, box.width, box.height};
  });
}

IppStatus fillSize(IppiSize roi, int* bufferSize) {
  if (!bufferSize) return ippStsNullPtrErr;
  if (roi.width < 1 || roi.height < 1) return ippStsSizeErr;
  *bufferSize = 1;
  return ippStsNoErr;
}

}  // namespace

IppStatus ippiFloodFillGetSize(IppiSize roi, int* bufferSize) { return fillSize(roi, bufferSize); }
IppStatus ippiFloodFillGetSize_Grad(IppiSize roi, int* bufferSize) { return fillSize(roi, bufferSize); }

IppStatus ippiFloodFill_4Con_8u_C1IR(Ipp8u* srcDst, int step, IppiSize roi, IppiPoint seed, Ipp8u newValue,
                                     IppiConnectedComp* region, Ipp8u*) {
  return fill(srcDst, step, roi, seed, newValue, 0, 0, region);
}

IppStatus ippiFloodFill_Grad4Con_8u_C1IR(Ipp8u* srcDst, int step, IppiSize roi, IppiPoint seed, Ipp8u newValue,
                                         Ipp8u minDelta, Ipp8u maxDelta, IppiConnectedComp* region, Ipp8u*) {
  return fill(srcDst, step, roi, seed, newValue, minDelta, maxDelta, region);
}

IppStatus ippiUpdateMotionHistory_8u32f_C1IR(const Ipp8u* silhouette, int silhouetteStep, Ipp32f* mhi, int mhiStep,
                                             IppiSize roi, Ipp32f timestamp, Ipp32f duration) {
  if (const IppStatus st = checkPlanes(roi, silhouette, silhouetteStep, 1, mhi, mhiStep, 4); st) return st;
  // The loop below accesses the history as whole floats, so its rows must be aligned for them.
  if (const IppStatus st = detail::checkAligned(mhi, mhiStep, 4); st) return st;
  if (duration <= 0) return ippStsBadArgErr;
  const Ipp32f oldest = timestamp - duration;
  for (int y = 0; y < roi.height; ++y) {
    const Ipp8u* s = rowAt(silhouette, silhouetteStep, y);
    Ipp32f* h = rowAt(mhi, mhiStep, y);
    // The comparison is strict: with timestamp 5 and duration 1, an entry of 3.9 becomes 0 and one
    // of exactly 4 stays.
    for (int x = 0; x < roi.width; ++x) h[x] = s[x] ? timestamp : h[x] < oldest ? 0.f : h[x];
  }
  return ippStsNoErr;
}

}  // namespace ks::ipp
