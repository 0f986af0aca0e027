/*
 * Limits OpenCV to one thread, once per process, even under concurrent first calls.
 */
#include "platform/imaging/CvView.h"

#include <mutex>

namespace ks::ipp::detail {

void useCallerThreadOnly() {
  static std::once_flag once;
  std::call_once(once, [] { cv::setNumThreads(1); });
}

}  // namespace ks::ipp::detail
