/*
 * Maps a number to a kernel interpolation constant, with a fallback instead of an error.
 */
#include "cvcore/imaging/Interpolation.h"

#include "cvcore/base/CvCoreLog.h"

namespace ks {

ipp::IppiInterpolation interpolationOrNearest(int code, std::string_view who) {
  // A recognised number returns here without logging.
  if (const auto kind = ipp::namedInterpolation(code)) return *kind;
  LOG4CPLUS_WARN(winToolkitLogger(), who << ": interpolation " << code << " not supported, nearest neighbour used");
  return ipp::IPPI_INTER_NN;
}

}  // namespace ks
