// Internal to the imaging layer: the argument checks every kernel makes
// before it touches memory, and row addressing. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/imaging/Ipp.h"

// Row loops written to vectorise are compiled once more for machines with
// AVX2 and with AVX-512; the loader picks the clone when the program starts.
// Integer kernels only: FMA comes with the AVX-512 level, and a fused
// multiply-add rounds once where the plain build rounds twice.
#define KS_IMAGING_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))

namespace ks::ipp::detail {

template <typename T>
inline T* rowAt(T* base, int step, int y) {
  using Byte = std::conditional_t<std::is_const_v<T>, const std::uint8_t, std::uint8_t>;
  return reinterpret_cast<T*>(reinterpret_cast<Byte*>(base) + static_cast<std::ptrdiff_t>(step) * y);
}

// A plane of `roi` pixels of `pixelBytes` bytes each: the pointer, the size
// and a step that holds a whole row (a larger step is fine).
inline IppStatus checkPlane(const void* p, int step, IppiSize roi, int pixelBytes) {
  if (!p) return ippStsNullPtrErr;
  if (roi.width < 1 || roi.height < 1) return ippStsSizeErr;
  if (step < static_cast<std::int64_t>(roi.width) * pixelBytes) return ippStsStepErr;
  return ippStsNoErr;
}

// Rows of 16- or 32-bit elements must start on an element boundary.
inline IppStatus checkAligned(const void* p, int step, int elementBytes) {
  if (reinterpret_cast<std::uintptr_t>(p) % elementBytes || step % elementBytes) return ippStsNotEvenStepErr;
  return ippStsNoErr;
}

// Several planes of one region; the first failure wins.
template <typename... Rest>
inline IppStatus checkPlanes(IppiSize roi, const void* p, int step, int pixelBytes, Rest... rest) {
  const IppStatus st = checkPlane(p, step, roi, pixelBytes);
  if (st != ippStsNoErr) return st;
  if constexpr (sizeof...(rest) > 0) return checkPlanes(roi, rest...);
  return ippStsNoErr;
}

inline std::uint8_t sat8(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Round half away from zero, then saturate, as the kernels that scale with
// a float weight do.
inline std::uint8_t roundSat8(float v) { return sat8(static_cast<int>(v < 0 ? v - 0.5f : v + 0.5f)); }

}  // namespace ks::ipp::detail
