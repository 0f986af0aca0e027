// Deinterlacing of one 8-bit plane. Any thread.
#pragma once

#include "platform/imaging/Ipp.h"

namespace ks::ipp {

// Content-adaptive vertical filter: a pixel of an odd row that differs from
// the mean of the pixels above and below it by more than `threshold` is
// replaced by that mean, so combing from moving objects disappears while
// still detail keeps both fields. Even rows and the last row are copied.
// Regions with an odd number of rows or fewer than 8 rows are copied
// unchanged (ippStsNoErr), as the filter needs whole field pairs.
// Source and destination must not overlap.
IppStatus ippiDeinterlaceFilterCAVT_8u_C1R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep,
                                           int threshold, IppiSize roi);

}  // namespace ks::ipp
