// Per-pixel arithmetic, statistics, fills and copies of 8-bit and 32-bit
// float planes, with the results of the image primitives of the same names
// (saturation, rounding, in-place forms). Kernels marked "in place" change
// their last image from the first. Any thread.
#pragma once

#include "platform/imaging/Ipp.h"

namespace ks::ipp {

// srcDst = saturate(srcDst + src) (scale factor 0 only), one, three or four channels.
IppStatus ippiAdd_8u_C1IRSfs(const Ipp8u* src, int srcStep, Ipp8u* srcDst, int srcDstStep, IppiSize roi, int scale);
IppStatus ippiAdd_8u_C3IRSfs(const Ipp8u* src, int srcStep, Ipp8u* srcDst, int srcDstStep, IppiSize roi, int scale);
IppStatus ippiAdd_8u_C4IRSfs(const Ipp8u* src, int srcStep, Ipp8u* srcDst, int srcDstStep, IppiSize roi, int scale);
// srcDst = saturate(srcDst - src).
IppStatus ippiSub_8u_C1IRSfs(const Ipp8u* src, int srcStep, Ipp8u* srcDst, int srcDstStep, IppiSize roi, int scale);
IppStatus ippiSub_8u_C3IRSfs(const Ipp8u* src, int srcStep, Ipp8u* srcDst, int srcDstStep, IppiSize roi, int scale);
IppStatus ippiSub_8u_C4IRSfs(const Ipp8u* src, int srcStep, Ipp8u* srcDst, int srcDstStep, IppiSize roi, int scale);
IppStatus ippiAdd_8u32f_C1IR(const Ipp8u* src, int srcStep, Ipp32f* srcDst, int srcDstStep, IppiSize roi);
IppStatus ippiAdd_32f_C1IR(const Ipp32f* src, int srcStep, Ipp32f* srcDst, int srcDstStep, IppiSize roi);
IppStatus ippiSub_32f_C1IR(const Ipp32f* src, int srcStep, Ipp32f* srcDst, int srcDstStep, IppiSize roi);
// dst = |src1 - src2|.
IppStatus ippiAbsDiff_8u_C1R(const Ipp8u* src1, int src1Step, const Ipp8u* src2, int src2Step, Ipp8u* dst,
                             int dstStep, IppiSize roi);

// srcDst = (1 - alpha) * srcDst + alpha * src; the masked forms only where the mask is not 0.
IppStatus ippiAddWeighted_8u32f_C1IR(const Ipp8u* src, int srcStep, Ipp32f* srcDst, int srcDstStep, IppiSize roi,
                                     Ipp32f alpha);
IppStatus ippiAddWeighted_8u32f_C1IMR(const Ipp8u* src, int srcStep, const Ipp8u* mask, int maskStep,
                                      Ipp32f* srcDst, int srcDstStep, IppiSize roi, Ipp32f alpha);
IppStatus ippiAddWeighted_32f_C1IR(const Ipp32f* src, int srcStep, Ipp32f* srcDst, int srcDstStep, IppiSize roi,
                                   Ipp32f alpha);
IppStatus ippiAddWeighted_32f_C1IMR(const Ipp32f* src, int srcStep, const Ipp8u* mask, int maskStep,
                                    Ipp32f* srcDst, int srcDstStep, IppiSize roi, Ipp32f alpha);
// srcDst += src * src.
IppStatus ippiAddSquare_8u32f_C1IR(const Ipp8u* src, int srcStep, Ipp32f* srcDst, int srcDstStep, IppiSize roi);
IppStatus ippiAddSquare_8u32f_C1IMR(const Ipp8u* src, int srcStep, const Ipp8u* mask, int maskStep,
                                    Ipp32f* srcDst, int srcDstStep, IppiSize roi);
IppStatus ippiAddSquare_32f_C1IR(const Ipp32f* src, int srcStep, Ipp32f* srcDst, int srcDstStep, IppiSize roi);
IppStatus ippiMulC_32f_C1IR(Ipp32f value, Ipp32f* srcDst, int srcDstStep, IppiSize roi);
// Negative values give NaN and the warning ippStsSqrtNegArg; the others are still written.
IppStatus ippiSqrt_32f_C1IR(Ipp32f* srcDst, int srcDstStep, IppiSize roi);
// Saturating conversion; ippRndNear rounds halves to even, ippRndZero truncates.
IppStatus ippiConvert_32f8u_C1R(const Ipp32f* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi,
                                IppRoundMode mode);

// Below thresholdLT becomes valueLT, above thresholdGT becomes valueGT;
// thresholdLT must not exceed thresholdGT (ippStsThresholdErr, nothing written).
IppStatus ippiThreshold_LTValGTVal_8u_C1IR(Ipp8u* srcDst, int srcDstStep, IppiSize roi, Ipp8u thresholdLT,
                                           Ipp8u valueLT, Ipp8u thresholdGT, Ipp8u valueGT);
// Pixels less than (ippCmpLess) or greater than (ippCmpGreater) the threshold become value.
IppStatus ippiThreshold_Val_8u_C1IR(Ipp8u* srcDst, int srcDstStep, IppiSize roi, Ipp8u threshold, Ipp8u value,
                                    IppCmpOp op);

// The mean and the population standard deviation.
IppStatus ippiMean_StdDev_8u_C1R(const Ipp8u* src, int srcStep, IppiSize roi, Ipp64f* mean, Ipp64f* stdDev);
// The universal image quality index of src1 against src2 over the whole region.
IppStatus ippiQualityIndex_8u32f_C1R(const Ipp8u* src1, int src1Step, const Ipp8u* src2, int src2Step,
                                     IppiSize roi, Ipp32f* quality);
IppStatus ippiMin_8u_C1R(const Ipp8u* src, int srcStep, IppiSize roi, Ipp8u* min);
IppStatus ippiMax_8u_C1R(const Ipp8u* src, int srcStep, IppiSize roi, Ipp8u* max);

// One channel of a three- or four-channel image (the pointer picks it) set to value.
IppStatus ippiSet_8u_C3CR(Ipp8u value, Ipp8u* dst, int dstStep, IppiSize roi);
IppStatus ippiSet_8u_C4CR(Ipp8u value, Ipp8u* dst, int dstStep, IppiSize roi);
// Set where the mask is not 0.
IppStatus ippiSet_8u_C1MR(Ipp8u value, Ipp8u* dst, int dstStep, IppiSize roi, const Ipp8u* mask, int maskStep);
IppStatus ippiSet_8u_C3MR(const Ipp8u value[3], Ipp8u* dst, int dstStep, IppiSize roi, const Ipp8u* mask,
                          int maskStep);
IppStatus ippiSet_16u_C1MR(Ipp16u value, Ipp16u* dst, int dstStep, IppiSize roi, const Ipp8u* mask, int maskStep);
// The first byte of every two-byte pixel (the luma of packed 4:2:2) set to
// value where the mask is not 0.
IppStatus setLumaMasked_8u_C2MR(Ipp8u value, Ipp8u* dst, int dstStep, IppiSize roi, const Ipp8u* mask,
                                int maskStep);

// Channel copies: one channel (the pointer picks it) of a 4- or 3-channel
// source to a 1-channel destination, and a 1-channel source into one
// channel of a 3-channel destination.
IppStatus ippiCopy_8u_C4C1R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi);
IppStatus ippiCopy_8u_C3C1R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi);
IppStatus ippiCopy_8u_C1C3R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi);
IppStatus ippiCopy_8u_C1MR(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi, const Ipp8u* mask,
                           int maskStep);
IppStatus ippiCopy_8u_C4MR(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi, const Ipp8u* mask,
                           int maskStep);
// Four-channel pixels, the fourth byte of the destination kept.
IppStatus ippiCopy_8u_AC4R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi);
// A 1-channel image into the first byte of every two-byte pixel; with a
// mask only where it is not 0 (mask null: everywhere).
IppStatus copyToLuma_8u_C1C2MR(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi,
                               const Ipp8u* mask, int maskStep);

// "Over" composition of two images with alpha: four channels with alpha in
// the fourth, or one or three channels with a constant alpha each.
IppStatus ippiAlphaComp_8u_AC4R(const Ipp8u* src1, int src1Step, const Ipp8u* src2, int src2Step, Ipp8u* dst,
                                int dstStep, IppiSize roi, IppiAlphaType type);
IppStatus ippiAlphaCompC_8u_C1R(const Ipp8u* src1, int src1Step, Ipp8u alpha1, const Ipp8u* src2, int src2Step,
                                Ipp8u alpha2, Ipp8u* dst, int dstStep, IppiSize roi, IppiAlphaType type);
IppStatus ippiAlphaCompC_8u_C3R(const Ipp8u* src1, int src1Step, Ipp8u alpha1, const Ipp8u* src2, int src2Step,
                                Ipp8u alpha2, Ipp8u* dst, int dstStep, IppiSize roi, IppiAlphaType type);

}  // namespace ks::ipp
