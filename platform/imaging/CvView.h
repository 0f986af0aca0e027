// Internal to the imaging layer, and only for the few kernel sources that
// call OpenCV: a plane given as first byte and step, seen as a cv::Mat
// without copying. `border` widens the view by that many pixels on each
// side (memory the caller guarantees), so that a neighbourhood filter on
// the region reads the picture's real pixels around it rather than
// extrapolating a border, as the region kernels this layer stands in for do.
#pragma once

#include <opencv2/core.hpp>

#include <exception>

#include "platform/imaging/Ipp.h"

namespace ks::ipp::detail {

inline cv::Mat cvView(const void* p, int step, IppiSize roi, int type, int border = 0) {
  const int pixel = static_cast<int>(CV_ELEM_SIZE(type));
  auto* first = static_cast<std::uint8_t*>(const_cast<void*>(p)) - static_cast<std::ptrdiff_t>(step) * border -
                border * pixel;
  cv::Mat whole(roi.height + 2 * border, roi.width + 2 * border, type, first, static_cast<std::size_t>(step));
  return border ? whole(cv::Rect(border, border, roi.width, roi.height)) : whole;
}

// OpenCV is called single-threaded from the caller's own thread (a viewer
// thread's kernels must not spread over the others' cores).
//
// Runs an OpenCV call; an exception it raises (a step or size it refuses)
// becomes a failed status, so nothing is thrown past a kernel.
void useCallerThreadOnly();

template <typename F>
IppStatus cvCall(F&& f) {
  try {
    useCallerThreadOnly();
    f();
    return ippStsNoErr;
  } catch (const cv::Exception& e) {
    return e.code == cv::Error::BadStep ? ippStsStepErr : ippStsBadArgErr;
  } catch (const std::exception&) {
    return ippStsBadArgErr;
  }
}


}  // namespace ks::ipp::detail
