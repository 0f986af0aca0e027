#include "platform/imaging/ColorConvert.h"

#include <cstring>

#include "platform/imaging/Bt601.h"

// The kernels are written pair by pair over whole rows, with the source and
// the destination of a row behind small inlined accessors, so the compiler
// sees one straight loop per row that it can vectorise; there is no division
// and no table look-up per pixel.

namespace ks::ipp {
namespace {

// Where the two pixels of pair j come from.
struct Planar420Row {
  const Ipp8u* __restrict y;
  const Ipp8u* __restrict cb;
  const Ipp8u* __restrict cr;
  int y0(int j) const { return y[2 * j]; }
  int y1(int j) const { return y[2 * j + 1]; }
  int u(int j) const { return cb[j]; }
  int v(int j) const { return cr[j]; }
};

struct Packed422Row {
  const Ipp8u* __restrict s;
  int y0(int j) const { return s[4 * j]; }
  int y1(int j) const { return s[4 * j + 2]; }
  int u(int j) const { return s[4 * j + 1]; }
  int v(int j) const { return s[4 * j + 3]; }
};

// Where the two pixels of pair j go.
struct Bgr24Out {
  Ipp8u* __restrict d;
  void put(int j, int k, Ipp8u b, Ipp8u g, Ipp8u r) const {
    Ipp8u* p = d + 6 * j + 3 * k;
    p[0] = b;
    p[1] = g;
    p[2] = r;
  }
};

struct BgrxOut {
  Ipp8u* __restrict d;
  void put(int j, int k, Ipp8u b, Ipp8u g, Ipp8u r) const {
    Ipp8u* p = d + 8 * j + 4 * k;
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = 0;
  }
};

struct Rgb565Out {
  Ipp16u* __restrict d;
  void put(int j, int k, Ipp8u b, Ipp8u g, Ipp8u r) const {
    d[2 * j + k] = static_cast<Ipp16u>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
  }
};

template <typename Src, typename Out>
inline void rgbRow(const Src& s, const Out& o, int pairs) {
  using namespace bt601;
  for (int j = 0; j < pairs; ++j) {
    const Chroma c = chroma(s.u(j), s.v(j));
    const int l0 = luma(s.y0(j));
    const int l1 = luma(s.y1(j));
    o.put(j, 0, clamp255((l0 + c.b) >> kShift), clamp255((l0 + c.g) >> kShift), clamp255((l0 + c.r) >> kShift));
    o.put(j, 1, clamp255((l1 + c.b) >> kShift), clamp255((l1 + c.g) >> kShift), clamp255((l1 + c.r) >> kShift));
  }
}

// Byte positions of Y0, Cb, Y1, Cr in a packed 4:2:2 pair.
struct PackedOrder {
  int y0, cb, y1, cr;
};
inline constexpr PackedOrder kYuy2{0, 1, 2, 3};
inline constexpr PackedOrder kUyvy{1, 0, 3, 2};

template <typename Src>
inline void packRow(const Src& s, Ipp8u* __restrict d, int pairs, PackedOrder o) {
  for (int j = 0; j < pairs; ++j) {
    d[4 * j + o.y0] = static_cast<Ipp8u>(s.y0(j));
    d[4 * j + o.cb] = static_cast<Ipp8u>(s.u(j));
    d[4 * j + o.y1] = static_cast<Ipp8u>(s.y1(j));
    d[4 * j + o.cr] = static_cast<Ipp8u>(s.v(j));
  }
}

bool valid420(const Ipp8u* const src[3], const void* dst, IppiSize roi, IppStatus& st) {
  if (!src || !src[0] || !src[1] || !src[2] || !dst) {
    st = ippStsNullPtrErr;
    return false;
  }
  if (roi.width < 2 || roi.height < 2) {
    st = ippStsSizeErr;
    return false;
  }
  st = ippStsNoErr;
  return true;
}

// Calls row(y, planarRow, dstRow) for every row of an even-sized region.
template <typename T, typename Row>
IppStatus each420Row(const Ipp8u* const src[3], const int srcStep[3], T* dst, int dstStep, IppiSize roi,
                     Row&& row) {
  IppStatus st;
  if (!valid420(src, dst, roi, st)) return st;
  const int height = roi.height & ~1;
  for (int y = 0; y < height; ++y) {
    const Planar420Row s{src[0] + static_cast<std::ptrdiff_t>(y) * srcStep[0],
                         src[1] + static_cast<std::ptrdiff_t>(y / 2) * srcStep[1],
                         src[2] + static_cast<std::ptrdiff_t>(y / 2) * srcStep[2]};
    row(s, reinterpret_cast<T*>(reinterpret_cast<Ipp8u*>(dst) + static_cast<std::ptrdiff_t>(y) * dstStep));
  }
  return ippStsNoErr;
}

template <typename T, typename Row>
IppStatus each422Row(const Ipp8u* src, int srcStep, T* dst, int dstStep, IppiSize roi, Row&& row) {
  if (!src || !dst) return ippStsNullPtrErr;
  if (roi.width < 2 || roi.height < 1) return ippStsSizeErr;
  for (int y = 0; y < roi.height; ++y) {
    const Packed422Row s{src + static_cast<std::ptrdiff_t>(y) * srcStep};
    row(s, reinterpret_cast<T*>(reinterpret_cast<Ipp8u*>(dst) + static_cast<std::ptrdiff_t>(y) * dstStep));
  }
  return ippStsNoErr;
}

}  // namespace

IppStatus ippiYUV420ToBGR_8u_P3C3R(const Ipp8u* const src[3], const int srcStep[3], Ipp8u* dst, int dstStep,
                                   IppiSize roi) {
  const int pairs = roi.width / 2;
  return each420Row(src, srcStep, dst, dstStep, roi,
                    [pairs](const Planar420Row& s, Ipp8u* d) { rgbRow(s, Bgr24Out{d}, pairs); });
}

IppStatus ippiYUV420ToBGRX_8u_P3C4R(const Ipp8u* const src[3], const int srcStep[3], Ipp8u* dst, int dstStep,
                                    IppiSize roi) {
  const int pairs = roi.width / 2;
  return each420Row(src, srcStep, dst, dstStep, roi,
                    [pairs](const Planar420Row& s, Ipp8u* d) { rgbRow(s, BgrxOut{d}, pairs); });
}

IppStatus ippiYUV420ToRGB565_8u16u_P3C3R(const Ipp8u* const src[3], const int srcStep[3], Ipp16u* dst,
                                         int dstStep, IppiSize roi) {
  const int pairs = roi.width / 2;
  return each420Row(src, srcStep, dst, dstStep, roi,
                    [pairs](const Planar420Row& s, Ipp16u* d) { rgbRow(s, Rgb565Out{d}, pairs); });
}

IppStatus ippiYCbCr420ToYCbCr422_8u_P3C2R(const Ipp8u* const src[3], const int srcStep[3], Ipp8u* dst,
                                          int dstStep, IppiSize roi) {
  const int pairs = roi.width / 2;
  return each420Row(src, srcStep, dst, dstStep, roi,
                    [pairs](const Planar420Row& s, Ipp8u* d) { packRow(s, d, pairs, kYuy2); });
}

IppStatus ippiYCbCr420ToCbYCr422_8u_P3C2R(const Ipp8u* const src[3], const int srcStep[3], Ipp8u* dst,
                                          int dstStep, IppiSize roi) {
  const int pairs = roi.width / 2;
  return each420Row(src, srcStep, dst, dstStep, roi,
                    [pairs](const Planar420Row& s, Ipp8u* d) { packRow(s, d, pairs, kUyvy); });
}

IppStatus ippiNV12ToYCbCr422_8u_P2C2R(const Ipp8u* srcY, int srcYStep, const Ipp8u* srcCbCr, int srcCbCrStep,
                                      Ipp8u* dst, int dstStep, IppiSize roi) {
  if (!srcY || !srcCbCr || !dst) return ippStsNullPtrErr;
  if (roi.width < 2 || roi.height < 2) return ippStsSizeErr;
  const int pairs = roi.width / 2;
  const int height = roi.height & ~1;
  for (int y = 0; y < height; ++y) {
    const Ipp8u* __restrict l = srcY + static_cast<std::ptrdiff_t>(y) * srcYStep;
    const Ipp8u* __restrict c = srcCbCr + static_cast<std::ptrdiff_t>(y / 2) * srcCbCrStep;
    Ipp8u* __restrict d = dst + static_cast<std::ptrdiff_t>(y) * dstStep;
    for (int j = 0; j < pairs; ++j) {
      d[4 * j] = l[2 * j];
      d[4 * j + 1] = c[2 * j];
      d[4 * j + 2] = l[2 * j + 1];
      d[4 * j + 3] = c[2 * j + 1];
    }
  }
  return ippStsNoErr;
}

IppStatus ippiYCbCr422ToBGR_8u_C2C3R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi) {
  const int pairs = roi.width / 2;
  return each422Row(src, srcStep, dst, dstStep, roi,
                    [pairs](const Packed422Row& s, Ipp8u* d) { rgbRow(s, Bgr24Out{d}, pairs); });
}

IppStatus ippiYCbCr422ToBGRX_8u_C2C4R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi) {
  const int pairs = roi.width / 2;
  return each422Row(src, srcStep, dst, dstStep, roi,
                    [pairs](const Packed422Row& s, Ipp8u* d) { rgbRow(s, BgrxOut{d}, pairs); });
}

IppStatus ippiYCbCr422ToRGB565_8u16u_C2C3R(const Ipp8u* src, int srcStep, Ipp16u* dst, int dstStep,
                                           IppiSize roi) {
  const int pairs = roi.width / 2;
  return each422Row(src, srcStep, dst, dstStep, roi,
                    [pairs](const Packed422Row& s, Ipp16u* d) { rgbRow(s, Rgb565Out{d}, pairs); });
}

IppStatus ippiYCbCr422ToCbYCr422_8u_C2R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi) {
  const int pairs = roi.width / 2;
  return each422Row(src, srcStep, dst, dstStep, roi,
                    [pairs](const Packed422Row& s, Ipp8u* d) { packRow(s, d, pairs, kUyvy); });
}

IppStatus ippiCopy_8u_C1R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi) {
  if (!src || !dst) return ippStsNullPtrErr;
  if (roi.width < 0 || roi.height < 0) return ippStsSizeErr;
  if (srcStep == roi.width && dstStep == roi.width) {
    std::memcpy(dst, src, static_cast<std::size_t>(roi.width) * static_cast<std::size_t>(roi.height));
    return ippStsNoErr;
  }
  for (int y = 0; y < roi.height; ++y) {
    std::memcpy(dst + static_cast<std::ptrdiff_t>(y) * dstStep, src + static_cast<std::ptrdiff_t>(y) * srcStep,
                static_cast<std::size_t>(roi.width));
  }
  return ippStsNoErr;
}

}  // namespace ks::ipp
