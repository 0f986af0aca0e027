// Integer results held at their type's limits instead of wrapping: the
// region units meet configured values and picture times of any size. Any
// thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace ks {

// `v` held at the 32-bit limits.
inline std::int32_t clampToInt32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// |a - b| without overflow, held at the 64-bit limit.
inline std::int64_t timeDistance(std::int64_t a, std::int64_t b) {
  const std::uint64_t d = a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                                : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
  return d > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(d);
}

}  // namespace ks
