// The variant selector of the imaging facade's operations: which pixel
// layout, channel or mask form an operation works on. Values are the
// system's own and stable; an operation that does not know a value says
// what it does instead. Header-only; any thread.
#pragma once

#include <cstdint>

namespace ks {

enum IppiMod : std::int32_t {
  kIppiMod_C4C1 = 0,        // one channel of a 4-channel source to 1 channel
  kIppiMod_C3C1 = 1,        // one channel of a 3-channel source to 1 channel; rgbToGray: 3-channel source
  kIppiMod_C3CR = 2,        // one channel of a 3-channel image
  kIppiMod_C4CR = 3,        // one channel of a 4-channel image
  kIppiMod_C1C3 = 4,        // a 1-channel source into one channel of a 3-channel destination
  kIppiMod_8u32f = 5,       // 8-bit source accumulated into a float image
  kIppiMod_32f = 6,         // float, one channel
  kIppiMod_AC4C1 = 7,       // 4 channels with alpha to one (rgbToGray)
  kIppiMod_C3MR = 8,        // 3 channels under a mask
  kIppiMod_C1Sfs = 9,       // one channel, scale factor 0
  kIppiMod_C3Sfs = 10,      // three channels, scale factor 0
  kIppiMod_C4Sfs = 11,      // four channels, scale factor 0
  kIppiMod_C1Other = 12,    // a further one-channel add that no caller uses
  kIppiMod_C1MR = 13,       // one channel under a mask
  kIppiMod_16uC1MR = 14,    // 16-bit, one channel, under a mask
  kIppiMod_C4MR = 15,       // four channels under a mask
  kIppiMod_C1 = 16,         // one channel
  kIppiMod_C3 = 17,         // three channels
  kIppiMod_AC4 = 18,        // four channels, the alpha left as it is
  kIppiMod_YUV422 = 19,     // packed 4:2:2, two bytes a pixel
  kIppiMod_8u32fMR = 20,    // 8-bit into float under a mask
  kIppiMod_8u32fC1 = 21,    // 8-bit into float
  kIppiMod_32fC1 = 22,      // float, one channel
  kIppiMod_C4 = 23,         // four channels
  kIppiMod_MirrorVertical = 24,
  kIppiMod_MirrorHorizontal = 25,  // also every value but 24 and 26
  kIppiMod_MirrorBoth = 26,
  kIppiMod_LumaMR = 27,     // the first byte of every 2-byte pixel, under a mask
  kIppiMod_Luma = 28,       // the first byte of every 2-byte pixel
};

}  // namespace ks
