// Nearest-pixel scaling, one rule for every scaler of the platform (GDI's
// stretches, Direct3D's surface copies, the imaging resize): destination
// index i of `dstCount` takes the source index whose centre is nearest to
// its own, counted from `srcFrom` over `srcCount`. Plain functions: any
// thread.
#pragma once

#include <cstdint>
#include <vector>

namespace ks::win {

constexpr int nearestSource(int i, int dstCount, int srcFrom, int srcCount) {
  return srcFrom + static_cast<int>((2LL * i + 1) * srcCount / (2LL * dstCount));
}

// The source index of every destination index.
inline std::vector<int> nearestMap(int dstCount, int srcFrom, int srcCount) {
  std::vector<int> map(static_cast<std::size_t>(dstCount));
  for (int i = 0; i < dstCount; ++i) map[i] = nearestSource(i, dstCount, srcFrom, srcCount);
  return map;
}

}  // namespace ks::win
