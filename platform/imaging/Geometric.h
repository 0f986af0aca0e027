// Geometric transforms of packed 8-bit pictures with the source-rectangle
// and scale-factor conventions of the vision units: resizes of one, three
// and four channels and of packed 4:2:2, mirror, transpose and the affine
// warp. Any thread.
#pragma once

#include "platform/imaging/Ipp.h"

namespace ks::ipp {

// Scales the srcRoi rectangle of a srcSize picture by the factors into a
// dstSize region. Nearest neighbour takes the source pixel
// floor(x / xFactor) of the rectangle (likewise in y), so the first
// destination pixel always shows the rectangle's first; linear and cubic
// scale the rectangle's pixels with centres aligned. `channels` 1, 3 or 4;
// AC4 keeps the destination's fourth byte. Packed 4:2:2 scales a luma per
// pixel and a chroma pair per two pixels (even widths).
IppStatus ippiResize_8u_C1R(const Ipp8u* src, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* dst,
                            int dstStep, IppiSize dstSize, double xFactor, double yFactor, int interpolation);
IppStatus ippiResize_8u_C3R(const Ipp8u* src, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* dst,
                            int dstStep, IppiSize dstSize, double xFactor, double yFactor, int interpolation);
IppStatus ippiResize_8u_C4R(const Ipp8u* src, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* dst,
                            int dstStep, IppiSize dstSize, double xFactor, double yFactor, int interpolation);
IppStatus ippiResize_8u_AC4R(const Ipp8u* src, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* dst,
                             int dstStep, IppiSize dstSize, double xFactor, double yFactor, int interpolation);
IppStatus ippiResizeYUV422_8u_C2R(const Ipp8u* src, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* dst,
                                  int dstStep, IppiSize dstSize, double xFactor, double yFactor, int interpolation);

// Four-channel pixels mirrored in place about the horizontal axis (rows
// reversed), the vertical axis (pixels of a row reversed) or both.
IppStatus ippiMirror_8u_C4IR(Ipp8u* srcDst, int srcDstStep, IppiSize roi, IppiAxis axis);
// dst (roi.height x roi.width) = the transpose of src (roi).
IppStatus ippiTranspose_8u_C4R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi);
// The affine map taking the rectangle's corners (x, y), (x + w - 1, y) and
// (x + w - 1, y + h - 1) to quad[0], quad[1] and quad[2].
IppStatus ippiGetAffineTransform(IppiRect srcRoi, const double quad[4][2], double coeffs[2][3]);
// dst pixels of dstRoi whose inverse image lies inside srcRoi take the
// interpolated source; the others are left as they are.
IppStatus ippiWarpAffine_8u_C4R(const Ipp8u* src, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* dst,
                                int dstStep, IppiRect dstRoi, const double coeffs[2][3], int interpolation);

}  // namespace ks::ipp
