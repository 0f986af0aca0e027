// The rule by which the imaging facade and the dewarper take the
// interpolation their callers name by number. Any thread.
#pragma once

#include <string_view>

#include "platform/imaging/Ipp.h"

namespace ks {

// 1 nearest, 2 linear, 4 cubic; any other number is taken as nearest
// neighbour after a WARN naming `who`.
ipp::IppiInterpolation interpolationOrNearest(int code, std::string_view who);

}  // namespace ks
