// Resizing of whole pictures of packed 8-bit pixels and of packed YUY2
// pictures, from a source region to a destination region. Any thread.
#pragma once

#include "platform/imaging/Ipp.h"

namespace ks::ipp {

// One, three or four bytes per pixel; every channel is scaled alike.
IppStatus ippiResize_8u_C1R(const Ipp8u* src, int srcStep, IppiSize srcSize, Ipp8u* dst, int dstStep,
                            IppiSize dstSize, int interpolation);
IppStatus ippiResize_8u_C3R(const Ipp8u* src, int srcStep, IppiSize srcSize, Ipp8u* dst, int dstStep,
                            IppiSize dstSize, int interpolation);
IppStatus ippiResize_8u_C4R(const Ipp8u* src, int srcStep, IppiSize srcSize, Ipp8u* dst, int dstStep,
                            IppiSize dstSize, int interpolation);
// Packed YUY2: luma and chroma are scaled as the planes they are, so a
// chroma pair always stays with its two luma samples. Widths must be even.
IppStatus ippiResizeYUV422_8u_C2R(const Ipp8u* src, int srcStep, IppiSize srcSize, Ipp8u* dst, int dstStep,
                                  IppiSize dstSize, int interpolation);

}  // namespace ks::ipp
