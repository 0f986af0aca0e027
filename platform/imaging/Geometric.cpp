/*
 * Scales, mirrors, transposes and affinely warps packed 8-bit pictures in memory the caller owns.
 * Each pixel routine checks its arguments before it touches a picture and reports by status. The
 * four plain resizes differ only in pixel size and in whether the fourth byte is kept; they share
 * one routine that sends nearest neighbour to an offset table plus row copies, and the other kinds
 * to OpenCV. The 4:2:2 resize builds its own offset table but uses the same row loop. These tables
 * are thread-local and refilled on every call, so threads do not disturb each other and the
 * allocations are reused.
 */
#include "platform/imaging/Geometric.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/imaging/ByteGather.h"
#include "platform/imaging/CvView.h"
#include "platform/imaging/KernelSupport.h"
#include "platform/imaging/Resize.h"

// Nearest-neighbour resizing is ours: the live path runs it on every
// picture, and it must also take packed 4:2:2, which OpenCV cannot. It
// picks the same pixels as OpenCV's nearest resize (floor of x times the
// inverse factor, in double), which the tests check. Linear and cubic
// resizes, transpose and the affine warp are OpenCV's; the mirror is a
// row and pixel swap of our own.

namespace ks::ipp {

using detail::checkPlane;
using detail::cvView;
using detail::rowAt;

namespace {

IppStatus checkResize(const Ipp8u* src, IppiSize srcSize, int srcStep, IppiRect srcRoi, const Ipp8u* dst,
                      int dstStep, IppiSize dstSize, double xFactor, double yFactor, int pixel) {
  if (const IppStatus st = checkPlane(src, srcStep, srcSize, pixel); st) return st;
  if (const IppStatus st = checkPlane(dst, dstStep, dstSize, pixel); st) return st;
  // Written as a subtraction, so that a huge x plus width cannot overflow; both widths are known
  // to be at least 1 here.
  if (srcRoi.width < 1 || srcRoi.height < 1 || srcRoi.x < 0 || srcRoi.y < 0 ||
      srcRoi.x > srcSize.width - srcRoi.width || srcRoi.y > srcSize.height - srcRoi.height)
    return ippStsRectErr;
  // The negated comparison also turns away NaN, and isfinite turns away infinity, which would pass
  // as greater than 0.
  if (!(xFactor > 0) || !(yFactor > 0) || !std::isfinite(xFactor) || !std::isfinite(yFactor)) return ippStsResizeFactorErr;
  return ippStsNoErr;
}

// Source index of each destination index: floor(i / factor), kept inside.
void nearestIndex(int dstLen, double factor, int srcLen, int* out) {
  const double inverse = 1.0 / factor;
  // With factor 2 and three source pixels, six destination pixels take 0, 0, 1, 1, 2, 2. Two more
  // would give 3, which the minimum pulls back to 2, so a destination longer than the scaled
  // source repeats its last pixel.
  for (int i = 0; i < dstLen; ++i) out[i] = std::min(srcLen - 1, static_cast<int>(std::floor(i * inverse)));
}

// Gathers whole pixels of `Pixel` bytes by byte offset.
template <int Pixel>
void gatherRow(const Ipp8u* __restrict s, const int* __restrict offsets, int n, Ipp8u* __restrict d) {
  // The byte count is a template constant, so each copy has a fixed small size. The restrict
  // qualifiers require that source and destination do not overlap.
  for (int x = 0; x < n; ++x) std::memcpy(d + x * Pixel, s + offsets[x], Pixel);
}

// Rows that come from the same source row are copied from the row before.
template <typename Row>
void nearestRows(const Ipp8u* src, int srcStep, IppiRect srcRoi, Ipp8u* dst, int dstStep, IppiSize dstSize,
                 double yFactor, int rowBytes, Row&& makeRow, bool reuseRows = true) {
  // makeRow runs while this table is in use, so it must not call nearestRows itself. It receives
  // the start of a picture row; only the vertical origin of srcRoi is added here, and the
  // horizontal one must already be in the caller's offsets.
  thread_local std::vector<int> ys;
  ys.resize(static_cast<std::size_t>(dstSize.height));
  nearestIndex(dstSize.height, yFactor, srcRoi.height, ys.data());
  for (int y = 0; y < dstSize.height; ++y) {
    Ipp8u* d = rowAt(dst, dstStep, y);
    if (reuseRows && y > 0 && ys[y] == ys[y - 1])
      std::memcpy(d, rowAt(dst, dstStep, y - 1), static_cast<std::size_t>(rowBytes));
    else
      makeRow(rowAt(src, srcStep, srcRoi.y + ys[y]), d);
  }
}

// Builds one table of byte offsets for a row and applies it to each row that is needed.
IppStatus resizeNearest(int pixel, bool keepAlpha, const Ipp8u* src, int srcStep, IppiRect srcRoi, Ipp8u* dst,
                        int dstStep, IppiSize dstSize, double xFactor, double yFactor) {
  thread_local std::vector<int> offsets;
  offsets.resize(static_cast<std::size_t>(dstSize.width));
  nearestIndex(dstSize.width, xFactor, srcRoi.width, offsets.data());
  // Turns a column of the rectangle into a byte offset from the start of the picture row: column 2
  // of a rectangle at x = 10 with 3-byte pixels becomes 36.
  for (int& o : offsets) o = (o + srcRoi.x) * pixel;
  const int n = dstSize.width;
  const int* off = offsets.data();
  thread_local detail::ByteGather grey;
  // The plan depends on this call's offsets, so it is made anew before any row runs. The second
  // argument is the end of the rectangle within the row, in bytes.
  if (pixel == 1) grey.plan(offsets, srcRoi.x + srcRoi.width);
  auto row = [&](const Ipp8u* s, Ipp8u* d) {
    switch (pixel) {
      case 1:
        grey.row(s, d);
        break;
      case 3:
        gatherRow<3>(s, off, n, d);
        break;
      default:
        // Only three of the four bytes are written, which leaves the destination's fourth byte as
        // it was.
        if (keepAlpha)
          for (int x = 0; x < n; ++x) std::memcpy(d + 4 * x, s + off[x], 3);
        else
          gatherRow<4>(s, off, n, d);
    }
  };
  // The destination's own fourth bytes differ per row: no row reuse then.
  nearestRows(src, srcStep, srcRoi, dst, dstStep, dstSize, yFactor, n * pixel, row, !keepAlpha);
  return ippStsNoErr;
}

// The scale follows from the rectangle and destination sizes, because the factors given to
// cv::resize are 0. The source view starts at the rectangle's first pixel and keeps the picture's
// step.
IppStatus resizeCv(int channels, const Ipp8u* src, int srcStep, IppiRect srcRoi, Ipp8u* dst, int dstStep,
                   IppiSize dstSize, int interpolation) {
  const int mode = interpolation == IPPI_INTER_LINEAR ? cv::INTER_LINEAR
                   : interpolation == IPPI_INTER_CUBIC ? cv::INTER_CUBIC
                   : interpolation == IPPI_INTER_SUPER ? cv::INTER_AREA
                   : interpolation == IPPI_INTER_LANCZOS ? cv::INTER_LANCZOS4
                                                         : -1;
  if (mode < 0) return ippStsInterpolationErr;
  return detail::cvCall([&] {
    const Ipp8u* first = rowAt(src, srcStep, srcRoi.y) + srcRoi.x * channels;
    // This view already has the size and type that cv::resize asks for, so the result goes
    // straight into the caller's memory instead of a new buffer.
    cv::Mat d = cvView(dst, dstStep, dstSize, CV_8UC(channels));
    cv::resize(cvView(first, srcStep, {srcRoi.width, srcRoi.height}, CV_8UC(channels)), d, d.size(), 0, 0, mode);
  });
}

// Common path of the plain resizes. Keeping the fourth byte works only with nearest neighbour;
// with any other kind the call fails before anything is written.
IppStatus resize(int pixel, bool keepAlpha, const Ipp8u* src, IppiSize srcSize, int srcStep, IppiRect srcRoi,
                 Ipp8u* dst, int dstStep, IppiSize dstSize, double xFactor, double yFactor, int interpolation) {
  if (const IppStatus st =
          checkResize(src, srcSize, srcStep, srcRoi, dst, dstStep, dstSize, xFactor, yFactor, pixel);
      st)
    return st;
  if (interpolation == IPPI_INTER_NN)
    return resizeNearest(pixel, keepAlpha, src, srcStep, srcRoi, dst, dstStep, dstSize, xFactor, yFactor);
  if (keepAlpha) return ippStsNotSupportedModeErr;
  return resizeCv(pixel, src, srcStep, srcRoi, dst, dstStep, dstSize, interpolation);
}

}  // namespace

IppStatus ippiResize_8u_C1R(const Ipp8u* src, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* dst,
                            int dstStep, IppiSize dstSize, double xf, double yf, int interpolation) {
  return resize(1, false, src, srcSize, srcStep, srcRoi, dst, dstStep, dstSize, xf, yf, interpolation);
}
IppStatus ippiResize_8u_C3R(const Ipp8u* src, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* dst,
                            int dstStep, IppiSize dstSize, double xf, double yf, int interpolation) {
  return resize(3, false, src, srcSize, srcStep, srcRoi, dst, dstStep, dstSize, xf, yf, interpolation);
}
IppStatus ippiResize_8u_C4R(const Ipp8u* src, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* dst,
                            int dstStep, IppiSize dstSize, double xf, double yf, int interpolation) {
  return resize(4, false, src, srcSize, srcStep, srcRoi, dst, dstStep, dstSize, xf, yf, interpolation);
}
IppStatus ippiResize_8u_AC4R(const Ipp8u* src, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* dst,
                             int dstStep, IppiSize dstSize, double xf, double yf, int interpolation) {
  return resize(4, true, src, srcSize, srcStep, srcRoi, dst, dstStep, dstSize, xf, yf, interpolation);
}

IppStatus ippiResizeYUV422_8u_C2R(const Ipp8u* src, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* dst,
                                  int dstStep, IppiSize dstSize, double xFactor, double yFactor, int interpolation) {
  if (const IppStatus st =
          checkResize(src, srcSize, srcStep, srcRoi, dst, dstStep, dstSize, xFactor, yFactor, 2);
      st)
    return st;
  // Two pixels share one chroma pair in four bytes, so a rectangle that began or ended on an odd
  // pixel would split a pair.
  if (srcRoi.x % 2 || srcRoi.width % 2 || dstSize.width % 2) return ippStsSizeErr;
  const Ipp8u* first = rowAt(src, srcStep, srcRoi.y) + 2 * srcRoi.x;
  // The call below has fewer arguments and resolves to the overload without rectangle and factors,
  // not to this function. It sees the rectangle as a whole picture.
  if (interpolation != IPPI_INTER_NN)
    return ippiResizeYUV422_8u_C2R(first, srcStep, {srcRoi.width, srcRoi.height}, dst, dstStep, dstSize,
                                   interpolation);
  // Per destination pixel pair, the source offsets of its four bytes: its
  // two luma bytes and the chroma of its source pair.
  const int pairs = dstSize.width / 2;
  thread_local std::vector<int> xs, chroma, offsets;
  thread_local detail::ByteGather gather;
  xs.resize(static_cast<std::size_t>(dstSize.width));
  chroma.resize(static_cast<std::size_t>(pairs));
  offsets.resize(static_cast<std::size_t>(pairs) * 4);
  nearestIndex(dstSize.width, xFactor, srcRoi.width, xs.data());
  nearestIndex(pairs, xFactor, srcRoi.width / 2, chroma.data());
  // Luma sits at even bytes and chroma at bytes 1 and 3 of each pair. Halving 8 pixels to 4 gives
  // xs 0, 2, 4, 6 and chroma 0, 2, so the second destination pair reads bytes 8, 9, 12 and 11.
  for (int j = 0; j < pairs; ++j) {
    offsets[4 * j] = 2 * xs[2 * j];
    offsets[4 * j + 1] = 4 * chroma[j] + 1;
    offsets[4 * j + 2] = 2 * xs[2 * j + 1];
    offsets[4 * j + 3] = 4 * chroma[j] + 3;
  }
  gather.plan(offsets, 2 * srcRoi.width);
  // The rectangle's origin is already in first, so it is passed as 0, 0 here; passing srcRoi would
  // add its y twice.
  nearestRows(first, srcStep, {0, 0, srcRoi.width, srcRoi.height}, dst, dstStep, dstSize, yFactor,
              dstSize.width * 2, [&](const Ipp8u* s, Ipp8u* d) { gather.row(s, d); });
  return ippStsNoErr;
}

// Works in up to two passes, rows first and then pixels within rows; ippAxsBoth runs both, which
// turns the picture by 180 degrees. Bytes beyond the row's pixels are not touched.
IppStatus ippiMirror_8u_C4IR(Ipp8u* srcDst, int srcDstStep, IppiSize roi, IppiAxis axis) {
  if (const IppStatus st = checkPlane(srcDst, srcDstStep, roi, 4); st) return st;
  if (axis != ippAxsHorizontal && axis != ippAxsVertical && axis != ippAxsBoth) return ippStsBadArgErr;
  const std::size_t rowBytes = static_cast<std::size_t>(roi.width) * 4;
  if (axis != ippAxsVertical) {
    thread_local std::vector<Ipp8u> keep;
    keep.resize(rowBytes);
    // The indices meet in the middle, so the centre row of an odd height stays in place and a
    // single row needs no work.
    for (int top = 0, bottom = roi.height - 1; top < bottom; ++top, --bottom) {
      Ipp8u* a = rowAt(srcDst, srcDstStep, top);
      Ipp8u* b = rowAt(srcDst, srcDstStep, bottom);
      std::memcpy(keep.data(), a, rowBytes);
      std::memcpy(a, b, rowBytes);
      std::memcpy(b, keep.data(), rowBytes);
    }
  }
  if (axis != ippAxsHorizontal) {
    for (int y = 0; y < roi.height; ++y) {
      Ipp8u* p = rowAt(srcDst, srcDstStep, y);
      for (int l = 0, r = roi.width - 1; l < r; ++l, --r) {
        Ipp8u t[4];
        std::memcpy(t, p + 4 * l, 4);
        std::memcpy(p + 4 * l, p + 4 * r, 4);
        std::memcpy(p + 4 * r, t, 4);
      }
    }
  }
  return ippStsNoErr;
}

IppStatus ippiTranspose_8u_C4R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi) {
  if (const IppStatus st = checkPlane(src, srcStep, roi, 4); st) return st;
  // The destination is checked with width and height exchanged, since a roi of 4 by 2 writes 2
  // pixels in each of 4 rows.
  if (const IppStatus st = checkPlane(dst, dstStep, {roi.height, roi.width}, 4); st) return st;
  return detail::cvCall([&] {
    cv::Mat d = cvView(dst, dstStep, {roi.height, roi.width}, CV_8UC4);
    cv::transpose(cvView(src, srcStep, roi, CV_8UC4), d);
  });
}

// Three corner pairs fix an affine map, so quad[3] is not read. A 101 by 51 rectangle at 0, 0 sent
// to (10, 20), (210, 20), (210, 120) gives the rows 2, 0, 10 and 0, 2, 20.
IppStatus ippiGetAffineTransform(IppiRect srcRoi, const double quad[4][2], double coeffs[2][3]) {
  if (!quad || !coeffs) return ippStsNullPtrErr;
  // With a side of one pixel two corners would coincide and the map would not be determined.
  if (srcRoi.width < 2 || srcRoi.height < 2) return ippStsRectErr;
  const double x0 = srcRoi.x, y0 = srcRoi.y, x1 = srcRoi.x + srcRoi.width - 1, y1 = srcRoi.y + srcRoi.height - 1;
  const cv::Point2f from[3] = {{float(x0), float(y0)}, {float(x1), float(y0)}, {float(x1), float(y1)}};
  const cv::Point2f to[3] = {{float(quad[0][0]), float(quad[0][1])},
                             {float(quad[1][0]), float(quad[1][1])},
                             {float(quad[2][0]), float(quad[2][1])}};
  const cv::Mat m = cv::getAffineTransform(from, to);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) coeffs[r][c] = m.at<double>(r, c);
  // A zero determinant means the target corners lie on one line and the map has no inverse. The
  // coefficients have been written even when this status is returned.
  const double det = coeffs[0][0] * coeffs[1][1] - coeffs[0][1] * coeffs[1][0];
  return std::isfinite(det) && det != 0 ? ippStsNoErr : ippStsCoeffErr;
}

IppStatus ippiWarpAffine_8u_C4R(const Ipp8u* src, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* dst,
                                int dstStep, IppiRect dstRoi, const double coeffs[2][3], int interpolation) {
  if (!coeffs) return ippStsNullPtrErr;
  if (const IppStatus st = checkPlane(src, srcStep, srcSize, 4); st) return st;
  // dst points at the whole picture, not at the rectangle, so its step must reach the rectangle's
  // right edge.
  if (const IppStatus st = checkPlane(dst, dstStep, {dstRoi.x + dstRoi.width, dstRoi.y + dstRoi.height}, 4); st)
    return st;
  if (srcRoi.x < 0 || srcRoi.y < 0 || srcRoi.width < 1 || srcRoi.height < 1 ||
      srcRoi.x > srcSize.width - srcRoi.width || srcRoi.y > srcSize.height - srcRoi.height || dstRoi.x < 0 ||
      dstRoi.y < 0)
    return ippStsRectErr;
  const int mode = interpolation == IPPI_INTER_NN       ? cv::INTER_NEAREST
                   : interpolation == IPPI_INTER_LINEAR ? cv::INTER_LINEAR
                   : interpolation == IPPI_INTER_CUBIC  ? cv::INTER_CUBIC
                                                        : -1;
  if (mode < 0) return ippStsInterpolationErr;
  return detail::cvCall([&] {
    // Source coordinates are the whole picture's; the warp reads only the
    // rectangle and writes only the destination rectangle.
    cv::Mat m(2, 3, CV_64F);
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c) m.at<double>(r, c) = coeffs[r][c];
    // The destination origin comes off before inverting and the source origin after, because each
    // translation is in the coordinates of its own side. With scale 2 and offsets 10, 20, dstRoi
    // at (30, 40) and srcRoi at (5, 5), the translation becomes -20, -20, the inverse has 10, 10,
    // and finally 5, 5: the first destination pixel reads source pixel (10, 10).
    m.at<double>(0, 2) -= dstRoi.x;
    m.at<double>(1, 2) -= dstRoi.y;
    cv::Mat inverse;
    cv::invertAffineTransform(m, inverse);
    inverse.at<double>(0, 2) -= srcRoi.x;
    inverse.at<double>(1, 2) -= srcRoi.y;
    const Ipp8u* first = rowAt(src, srcStep, srcRoi.y) + 4 * srcRoi.x;
    cv::Mat d = cvView(rowAt(dst, dstStep, dstRoi.y) + 4 * dstRoi.x, dstStep, {dstRoi.width, dstRoi.height}, CV_8UC4);
    // The matrix already leads from destination to source, and WARP_INVERSE_MAP keeps OpenCV from
    // inverting it again.
    cv::warpAffine(cvView(first, srcStep, {srcRoi.width, srcRoi.height}, CV_8UC4), d, inverse, d.size(),
                   mode | cv::WARP_INVERSE_MAP, cv::BORDER_TRANSPARENT);
  });
}

}  // namespace ks::ipp
