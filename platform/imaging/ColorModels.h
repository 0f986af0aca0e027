// Colour models of the vision kernels: grey from RGB, HSV, the colour
// gradient, a colour twist, 4:2:0 planes to RGB and packed 4:2:2 to
// planes. RGB pixels are R, G, B in memory. Any thread.
#pragma once

#include "platform/imaging/Ipp.h"

namespace ks::ipp {

// 0.299 R + 0.587 G + 0.114 B, rounded; AC4 ignores the fourth byte.
IppStatus ippiRGBToGray_8u_C3C1R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi);
IppStatus ippiRGBToGray_8u_AC4C1R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi);
// H, S, V in three bytes: V the largest channel, S = 255 (V - min) / V,
// H the hue angle scaled from 0..360 to 0..255 (0 for grey).
IppStatus ippiRGBToHSV_8u_C3R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi);
// The gradient of a colour image as grey: per channel the central
// differences in x and y (edges repeat), combined over the channels by the
// norm (L2: the root of the sum of squares; L1: the sum of magnitudes;
// infinity: the largest magnitude), saturated.
IppStatus ippiGradientColorToGray_8u_C3C1R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi,
                                           IppiNorm norm);
// Each of R, G, B becomes row·(R, G, B, 1) of the 3 x 4 matrix, rounded and
// saturated; the fourth byte is kept. In place.
IppStatus ippiColorTwist32f_8u_AC4IR(Ipp8u* srcDst, int srcDstStep, IppiSize roi, const Ipp32f twist[3][4]);
// 4:2:0 planes (Y, U, V) to packed R, G, B through the system's one BT.601 converter.
IppStatus ippiYUV420ToRGB_8u_P3C3R(const Ipp8u* const src[3], const int srcStep[3], Ipp8u* dst, int dstStep,
                                   IppiSize roi);
// Packed YUY2 to a Y plane of full width and U, V planes of half width,
// all of full height. The width must be even.
IppStatus ippiYCbCr422_8u_C2P3R(const Ipp8u* src, int srcStep, Ipp8u* const dst[3], const int dstStep[3],
                                IppiSize roi);

}  // namespace ks::ipp
