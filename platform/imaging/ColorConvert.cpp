/*
 * Turns 4:2:0 planes, NV12 and packed 4:2:2 rows into RGB or into other packed 4:2:2 orders, and
 * copies 8-bit rows as they are or from 24-bit to 32-bit pixels. Most public conversions only
 * choose a row function and a layout; each420Row or each422Row checks the arguments, steps through
 * the rows and calls that function. RGB rows then pass through fixed-size stack blocks, while the
 * repacking kernels move bytes straight from source to destination. No state outlives a call, and
 * source and destination must not overlap.
 */
#include "platform/imaging/ColorConvert.h"

#include <algorithm>
#include <cstring>

#include "platform/imaging/Bt601.h"
#include "platform/imaging/KernelSupport.h"

// The kernels are written pair by pair over whole rows, with the source and
// the destination of a row behind small inlined accessors, so the compiler
// sees one straight loop per row that it can vectorise; there is no division
// and no table look-up per pixel.

namespace ks::ipp {
namespace {

// RGB rows are made in blocks: the source is first brought to separate
// Y, Cb, Cr runs (a no-op for planar sources), the converter then writes
// separate R, G, B runs, and a last loop interleaves them into the
// destination layout. Each step is a plain loop over arrays, which the
// compiler vectorises; the clones let machines with AVX-512 or AVX2 use it.

constexpr int kBlock = 512;  // pixels per block; even
// copy3To4 keeps the fourth byte in memory with the mask 0xFF000000, and storeBgrx puts B at the
// lowest address by placing it in the low bits; both hold only in this byte order.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "32-bit pixels are stored B first");

// Handles two pixels per step because they share one Cb and one Cr, so y, r, g and b hold 2 *
// pairs entries and cb and cr hold pairs.
KS_IMAGING_CLONES void yuvToRgbRuns(const Ipp8u* __restrict y, const Ipp8u* __restrict cb, const Ipp8u* __restrict cr,
                                    int pairs, Ipp8u* __restrict r, Ipp8u* __restrict g, Ipp8u* __restrict b) {
  using namespace bt601;
  for (int j = 0; j < pairs; ++j) {
    const int u = cb[j] - 128;
    const int v = cr[j] - 128;
    // The rounding half is folded into the chroma terms, so each output gets it exactly once. The
    // extreme sums stay near 35 million, well within an int.
    const int rt = kRCr * v + kRound;
    const int gt = kRound - kGCb * u - kGCr * v;
    const int bt = kBCb * u + kRound;
    const int l0 = kY * (y[2 * j] - 16);
    const int l1 = kY * (y[2 * j + 1] - 16);
    // The clamp is needed because luma outside 16..235 and strong chroma leave the byte range.
    // With neutral chroma, Y = 235 gives (76284 * 219 + 32768) >> 16 = 255, while Y = 0 gives -19,
    // which becomes 0.
    r[2 * j] = clamp255((l0 + rt) >> kShift);
    r[2 * j + 1] = clamp255((l1 + rt) >> kShift);
    g[2 * j] = clamp255((l0 + gt) >> kShift);
    g[2 * j + 1] = clamp255((l1 + gt) >> kShift);
    b[2 * j] = clamp255((l0 + bt) >> kShift);
    b[2 * j + 1] = clamp255((l1 + bt) >> kShift);
  }
}

KS_IMAGING_CLONES void splitYuy2(const Ipp8u* __restrict s, int pairs, Ipp8u* __restrict y, Ipp8u* __restrict cb,
                                 Ipp8u* __restrict cr) {
  for (int j = 0; j < pairs; ++j) {
    y[2 * j] = s[4 * j];
    cb[j] = s[4 * j + 1];
    y[2 * j + 1] = s[4 * j + 2];
    cr[j] = s[4 * j + 3];
  }
}

KS_IMAGING_CLONES void storeBgr24(const Ipp8u* __restrict r, const Ipp8u* __restrict g, const Ipp8u* __restrict b,
                                  int n, Ipp8u* __restrict d) {
  for (int i = 0; i < n; ++i) {
    d[3 * i] = b[i];
    d[3 * i + 1] = g[i];
    d[3 * i + 2] = r[i];
  }
}

// The fourth byte of each pixel is written as 0, unlike in copy3To4, which keeps it. n must not
// exceed kBlock, the size of the local buffer.
KS_IMAGING_CLONES void storeBgrx(const Ipp8u* __restrict r, const Ipp8u* __restrict g, const Ipp8u* __restrict b, int n,
                                 Ipp8u* __restrict d) {
  // Whole pixels as 32-bit words (B in the lowest byte), then one copy: the
  // byte-wise interleave of four does not vectorise well.
  alignas(64) std::uint32_t px[kBlock];
  for (int i = 0; i < n; ++i)
    px[i] = static_cast<std::uint32_t>(b[i]) | static_cast<std::uint32_t>(g[i]) << 8 |
            static_cast<std::uint32_t>(r[i]) << 16;
  std::memcpy(d, px, static_cast<std::size_t>(n) * 4);
}

// Low bits are dropped, not rounded: r = 255, g = 128, b = 8 become 31, 32 and 1, packed as
// 0xFC01.
KS_IMAGING_CLONES void storeRgb565(const Ipp8u* __restrict r, const Ipp8u* __restrict g, const Ipp8u* __restrict b,
                                   int n, Ipp8u* __restrict dst) {
  auto* d = reinterpret_cast<Ipp16u*>(dst);
  for (int i = 0; i < n; ++i)
    d[i] = static_cast<Ipp16u>(((r[i] >> 3) << 11) | ((g[i] >> 2) << 5) | (b[i] >> 3));
}

// Whole 32-bit words, the fourth byte masked back in: byte stores that
// skip every fourth byte do not vectorise.
KS_IMAGING_CLONES void copy3To4(const Ipp8u* __restrict s, int n, Ipp8u* __restrict d) {
  for (int i = 0; i < n; ++i) {
    std::uint32_t px;
    // Going through memcpy lets the destination pixel sit at any address, with no 4-byte alignment
    // required. The old pixel has to be read first because its top byte goes back unchanged.
    std::memcpy(&px, d + 4 * i, 4);
    px = (px & 0xFF000000u) | static_cast<std::uint32_t>(s[3 * i]) | static_cast<std::uint32_t>(s[3 * i + 1]) << 8 |
         static_cast<std::uint32_t>(s[3 * i + 2]) << 16;
    std::memcpy(d + 4 * i, &px, 4);
  }
}

using StoreFn = void (*)(const Ipp8u*, const Ipp8u*, const Ipp8u*, int, Ipp8u*);

// Pairs a store function with the pixel size it writes. The two must agree, since bytesPerPixel
// decides where the next block of the row starts. The call through the pointer is made once per
// block, not per pixel.
struct RgbLayout {
  StoreFn store;
  int bytesPerPixel;
};
inline constexpr RgbLayout kBgr24{storeBgr24, 3};
inline constexpr RgbLayout kBgrx{storeBgrx, 4};
inline constexpr RgbLayout kRgb565{storeRgb565, 2};

// One row of `width` pixels (even) from Y, Cb, Cr runs.
void rgbRowFromPlanes(const Ipp8u* y, const Ipp8u* cb, const Ipp8u* cr, int width, Ipp8u* dst, RgbLayout out) {
  alignas(64) Ipp8u r[kBlock], g[kBlock], b[kBlock];
  // A width of 1280 is done as 512, 512 and 256 pixels; the last block starts at x = 1024, reads
  // chroma from index 512 and, for 3-byte pixels, writes from byte 3072. Because kBlock and width
  // are even, no block splits a chroma pair.
  for (int x = 0; x < width; x += kBlock) {
    const int n = std::min(kBlock, width - x);
    yuvToRgbRuns(y + x, cb + x / 2, cr + x / 2, n / 2, r, g, b);
    out.store(r, g, b, n, dst + static_cast<std::ptrdiff_t>(x) * out.bytesPerPixel);
  }
}

// Splits at most kBlock pixels at a time into local runs, so the inner rgbRowFromPlanes call
// always finishes in a single block.
void rgbRowFromYuy2(const Ipp8u* s, int width, Ipp8u* dst, RgbLayout out) {
  alignas(64) Ipp8u y[kBlock], cb[kBlock / 2], cr[kBlock / 2];
  for (int x = 0; x < width; x += kBlock) {
    const int n = std::min(kBlock, width - x);
    splitYuy2(s + 2 * x, n / 2, y, cb, cr);
    rgbRowFromPlanes(y, cb, cr, n, dst + static_cast<std::ptrdiff_t>(x) * out.bytesPerPixel, out);
  }
}

// Where the two pixels of pair j come from, for the packing kernels.
struct Planar420Row {
  const Ipp8u* __restrict y;
  const Ipp8u* __restrict cb;
  const Ipp8u* __restrict cr;
  int y0(int j) const { return y[2 * j]; }
  int y1(int j) const { return y[2 * j + 1]; }
  int u(int j) const { return cb[j]; }
  int v(int j) const { return cr[j]; }
};

// Offers the same accessors as Planar420Row, so packRow works unchanged on either source.
struct Packed422Row {
  const Ipp8u* __restrict s;
  int y0(int j) const { return s[4 * j]; }
  int y1(int j) const { return s[4 * j + 2]; }
  int u(int j) const { return s[4 * j + 1]; }
  int v(int j) const { return s[4 * j + 3]; }
};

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

// Sets st on every path, so the caller can return it directly. The array itself is tested before
// its entries are read, and anything under 2x2 is refused because it holds no complete chroma
// sample.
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
  // An odd last row is left out and its destination row stays untouched: a height of 5 converts
  // rows 0 to 3.
  const int height = roi.height & ~1;
  for (int y = 0; y < height; ++y) {
    // Rows y and y + 1 of an even pair read the same chroma row, y / 2, with no interpolation
    // between chroma rows. Offsets are formed in ptrdiff_t, so large pictures do not overflow an
    // int and a negative step walks upwards.
    const Planar420Row s{src[0] + static_cast<std::ptrdiff_t>(y) * srcStep[0],
                         src[1] + static_cast<std::ptrdiff_t>(y / 2) * srcStep[1],
                         src[2] + static_cast<std::ptrdiff_t>(y / 2) * srcStep[2]};
    // Steps count bytes even when T is a 16-bit pixel, hence the detour through a byte pointer
    // before the offset is added.
    row(s, reinterpret_cast<T*>(reinterpret_cast<Ipp8u*>(dst) + static_cast<std::ptrdiff_t>(y) * dstStep));
  }
  return ippStsNoErr;
}

template <typename T, typename Row>
IppStatus each422Row(const Ipp8u* src, int srcStep, T* dst, int dstStep, IppiSize roi, Row&& row) {
  if (!src || !dst) return ippStsNullPtrErr;
  // One row is enough here because every 4:2:2 row carries its own chroma; odd heights are
  // therefore converted in full.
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
  // Halving drops an odd last column, which stays unwritten: a width of 5 gives 2 pairs, or 4
  // pixels. It is computed before validation, but the lambda using it runs only once the region
  // has passed.
  const int pairs = roi.width / 2;
  return each420Row(src, srcStep, dst, dstStep, roi, [pairs](const Planar420Row& s, Ipp8u* d) {
    rgbRowFromPlanes(s.y, s.cb, s.cr, 2 * pairs, d, kBgr24);
  });
}

IppStatus ippiYUV420ToBGRX_8u_P3C4R(const Ipp8u* const src[3], const int srcStep[3], Ipp8u* dst, int dstStep,
                                    IppiSize roi) {
  const int pairs = roi.width / 2;
  return each420Row(src, srcStep, dst, dstStep, roi, [pairs](const Planar420Row& s, Ipp8u* d) {
    rgbRowFromPlanes(s.y, s.cb, s.cr, 2 * pairs, d, kBgrx);
  });
}

IppStatus ippiYUV420ToRGB565_8u16u_P3C3R(const Ipp8u* const src[3], const int srcStep[3], Ipp16u* dst,
                                         int dstStep, IppiSize roi) {
  const int pairs = roi.width / 2;
  return each420Row(src, srcStep, dst, dstStep, roi, [pairs](const Planar420Row& s, Ipp16u* d) {
    // The store functions take byte pointers; storeRgb565 casts back to 16-bit pixels.
    rgbRowFromPlanes(s.y, s.cb, s.cr, 2 * pairs, reinterpret_cast<Ipp8u*>(d), kRgb565);
  });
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

// Has its own loop because Cb and Cr alternate in one plane, which the separate pointers of
// Planar420Row cannot describe. The limits match valid420.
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
      // Pair j finds its Cb at byte 2 * j of the chroma row and its Cr right after, the same index
      // as its first luma byte.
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
                    [pairs](const Packed422Row& s, Ipp8u* d) { rgbRowFromYuy2(s.s, 2 * pairs, d, kBgr24); });
}

IppStatus ippiYCbCr422ToBGRX_8u_C2C4R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi) {
  const int pairs = roi.width / 2;
  return each422Row(src, srcStep, dst, dstStep, roi,
                    [pairs](const Packed422Row& s, Ipp8u* d) { rgbRowFromYuy2(s.s, 2 * pairs, d, kBgrx); });
}

IppStatus ippiYCbCr422ToRGB565_8u16u_C2C3R(const Ipp8u* src, int srcStep, Ipp16u* dst, int dstStep,
                                           IppiSize roi) {
  const int pairs = roi.width / 2;
  return each422Row(src, srcStep, dst, dstStep, roi, [pairs](const Packed422Row& s, Ipp16u* d) {
    rgbRowFromYuy2(s.s, 2 * pairs, reinterpret_cast<Ipp8u*>(d), kRgb565);
  });
}

IppStatus ippiYCbCr422ToCbYCr422_8u_C2R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi) {
  const int pairs = roi.width / 2;
  return each422Row(src, srcStep, dst, dstStep, roi,
                    [pairs](const Packed422Row& s, Ipp8u* d) { packRow(s, d, pairs, kUyvy); });
}

IppStatus ippiCopy_8u_C1R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi) {
  if (!src || !dst) return ippStsNullPtrErr;
  if (roi.width < 0 || roi.height < 0) return ippStsSizeErr;
  // Only when both steps equal the width are the rows contiguous on both sides, so one copy covers
  // the picture. Otherwise the row loop leaves any padding between destination rows untouched.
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

IppStatus ippiCopy_8u_C3AC4R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi) {
  if (!src || !dst) return ippStsNullPtrErr;
  // Unlike the conversions above, an empty region is accepted here: nothing is copied and the
  // result is ippStsNoErr. Odd widths are also copied in full, as no chroma pairs are involved.
  if (roi.width < 0 || roi.height < 0) return ippStsSizeErr;
  for (int y = 0; y < roi.height; ++y)
    copy3To4(src + static_cast<std::ptrdiff_t>(y) * srcStep, roi.width, dst + static_cast<std::ptrdiff_t>(y) * dstStep);
  return ippStsNoErr;
}

}  // namespace ks::ipp

