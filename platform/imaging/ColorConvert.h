// Colour conversions between the picture layouts decoders produce and the
// ones bitmaps and surfaces take. Planar sources are given as three plane
// addresses and steps in the order Y, Cb (U), Cr (V) whatever order the
// planes have in memory; packed 4:2:2 "YUY2" is Y0 Cb Y1 Cr, "UYVY" is
// Cb Y0 Cr Y1. Every YCbCr to RGB conversion goes through the one BT.601
// converter of Bt601.h. Widths of 4:2:2 and 4:2:0 pictures and heights of
// 4:2:0 pictures are rounded down to even. Any thread.
#pragma once

#include "platform/imaging/Ipp.h"

namespace ks::ipp {

// 4:2:0 planes to packed 24-bit pixels in the memory order B, G, R.
IppStatus ippiYUV420ToBGR_8u_P3C3R(const Ipp8u* const src[3], const int srcStep[3], Ipp8u* dst,
                                   int dstStep, IppiSize roi);
// 4:2:0 planes to 32-bit B, G, R, 0.
IppStatus ippiYUV420ToBGRX_8u_P3C4R(const Ipp8u* const src[3], const int srcStep[3], Ipp8u* dst,
                                    int dstStep, IppiSize roi);
// 4:2:0 planes to 16-bit 5-6-5 pixels (red in the high bits).
IppStatus ippiYUV420ToRGB565_8u16u_P3C3R(const Ipp8u* const src[3], const int srcStep[3], Ipp16u* dst,
                                         int dstStep, IppiSize roi);
// 4:2:0 planes to packed YUY2 (chroma of a row pair repeated on both rows).
IppStatus ippiYCbCr420ToYCbCr422_8u_P3C2R(const Ipp8u* const src[3], const int srcStep[3], Ipp8u* dst,
                                          int dstStep, IppiSize roi);
// 4:2:0 planes to packed UYVY.
IppStatus ippiYCbCr420ToCbYCr422_8u_P3C2R(const Ipp8u* const src[3], const int srcStep[3], Ipp8u* dst,
                                          int dstStep, IppiSize roi);
// NV12 (a luma plane and an interleaved Cb Cr plane) to packed YUY2.
IppStatus ippiNV12ToYCbCr422_8u_P2C2R(const Ipp8u* srcY, int srcYStep, const Ipp8u* srcCbCr, int srcCbCrStep,
                                      Ipp8u* dst, int dstStep, IppiSize roi);

// Packed YUY2 to B, G, R.
IppStatus ippiYCbCr422ToBGR_8u_C2C3R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi);
// Packed YUY2 to B, G, R, 0.
IppStatus ippiYCbCr422ToBGRX_8u_C2C4R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi);
// Packed YUY2 to 16-bit 5-6-5.
IppStatus ippiYCbCr422ToRGB565_8u16u_C2C3R(const Ipp8u* src, int srcStep, Ipp16u* dst, int dstStep,
                                           IppiSize roi);
// Packed YUY2 to packed UYVY.
IppStatus ippiYCbCr422ToCbYCr422_8u_C2R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi);

// Copies a region of one-byte pixels (widthBytes = pixels × bytes per pixel).
IppStatus ippiCopy_8u_C1R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi);
// Packed 24-bit pixels into 32-bit ones; the fourth byte of every
// destination pixel keeps what it held.
IppStatus ippiCopy_8u_C3AC4R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi);

}  // namespace ks::ipp
