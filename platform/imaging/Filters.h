// Neighbourhood filters of 8-bit planes: box, median, Gauss, Laplace and
// Sobel filters, 3x3 erosion and dilation, Canny edges from given
// derivatives and the 3x3 distance transform. The region kernels read the
// pixels around their region (one pixel for a 3x3 mask), which the caller
// guarantees exist, and write only the region. Any thread.
#pragma once

#include "platform/imaging/Ipp.h"

namespace ks::ipp {

// Mean of the mask rounded to nearest, in place (the neighbourhood is read
// from the original values).
IppStatus ippiFilterBox_8u_C1IR(Ipp8u* srcDst, int srcDstStep, IppiSize roi, IppiSize mask, IppiPoint anchor);
IppStatus ippiFilterMedian_8u_C1R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi,
                                  IppiSize mask, IppiPoint anchor);
// The 3x3 kernel 1 2 1 / 2 4 2 / 1 2 1 over 16.
IppStatus ippiFilterGauss_8u_C1R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi,
                                 IppiMaskSize mask);
// The 3x3 kernel -1 -1 -1 / -1 8 -1 / -1 -1 -1, saturated.
IppStatus ippiFilterLaplace_8u_C1R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi,
                                   IppiMaskSize mask);
// Horizontal edges: the row below minus the row above, weights 1 2 1.
IppStatus ippiFilterSobelHoriz_8u16s_C1R(const Ipp8u* src, int srcStep, Ipp16s* dst, int dstStep, IppiSize roi,
                                         IppiMaskSize mask);
// Vertical edges: the column to the left minus the column to the right, weights 1 2 1.
IppStatus ippiFilterSobelVert_8u16s_C1R(const Ipp8u* src, int srcStep, Ipp16s* dst, int dstStep, IppiSize roi,
                                        IppiMaskSize mask);
IppStatus ippiErode3x3_8u_C1IR(Ipp8u* srcDst, int srcDstStep, IppiSize roi);
IppStatus ippiDilate3x3_8u_C1IR(Ipp8u* srcDst, int srcDstStep, IppiSize roi);

// Canny edges (255, else 0) from the x and y derivatives: L1 magnitude,
// non-maximum suppression across the gradient direction and hysteresis
// between the two thresholds. The derivative planes cover the region only.
IppStatus ippiCannyGetSize(IppiSize roi, int* bufferSize);
IppStatus ippiCanny_16s8u_C1R(const Ipp16s* dx, int dxStep, const Ipp16s* dy, int dyStep, Ipp8u* dst, int dstStep,
                              IppiSize roi, Ipp32f lowThreshold, Ipp32f highThreshold, Ipp8u* buffer);

// Chamfer metrics of a 3x3 mask: {1, 1} for the infinity norm, {1, 2} for
// L1, {2, 3} for L2 (ippStsBadArgErr for other sizes or norms).
IppStatus ippiGetDistanceTransformMask_32s(int kernelSize, IppiNorm norm, Ipp32s* metrics);
// Every non-zero pixel becomes its distance to the nearest zero pixel of
// the region (saturated to 255); zero pixels stay 0.
IppStatus ippiDistanceTransform_3x3_8u_C1IR(Ipp8u* srcDst, int srcDstStep, IppiSize roi, const Ipp32s metrics[2]);

}  // namespace ks::ipp
