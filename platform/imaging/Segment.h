// Region growing and motion history of 8-bit planes. Any thread.
#pragma once

#include "platform/imaging/Ipp.h"

namespace ks::ipp {

// Work-buffer bytes of a flood fill over `roi` (the fills keep their own
// memory; callers still ask, and a positive size is answered).
IppStatus ippiFloodFillGetSize(IppiSize roi, int* bufferSize);
IppStatus ippiFloodFillGetSize_Grad(IppiSize roi, int* bufferSize);
// Fills the 4-connected region of pixels equal to the seed's value with
// newValue and reports its area and bounding rectangle. A seed outside the
// region is ippStsOutOfRangeErr, nothing written.
IppStatus ippiFloodFill_4Con_8u_C1IR(Ipp8u* srcDst, int srcDstStep, IppiSize roi, IppiPoint seed, Ipp8u newValue,
                                     IppiConnectedComp* region, Ipp8u* buffer);
// As above, growing into 4-neighbours whose value lies within
// [v - minDelta, v + maxDelta] of the neighbouring pixel v already filled.
IppStatus ippiFloodFill_Grad4Con_8u_C1IR(Ipp8u* srcDst, int srcDstStep, IppiSize roi, IppiPoint seed,
                                         Ipp8u newValue, Ipp8u minDelta, Ipp8u maxDelta, IppiConnectedComp* region,
                                         Ipp8u* buffer);
// Where the silhouette is not 0 the history takes timestamp; elsewhere
// entries older than timestamp - duration become 0.
IppStatus ippiUpdateMotionHistory_8u32f_C1IR(const Ipp8u* silhouette, int silhouetteStep, Ipp32f* mhi, int mhiStep,
                                             IppiSize roi, Ipp32f timestamp, Ipp32f duration);

}  // namespace ks::ipp
