// The decoder transforms an installation of the media platform provides,
// made on libavcodec: H.264, MPEG-4 Part 2 and Motion JPEG under the class
// ids decoders create them by. Each offers another output type before YV12
// and YUY2, as installed transforms do, and reports a stream change before
// its first picture and whenever the picture size changes. One thread per
// transform.
#pragma once

#include "platform/com/Com.h"

namespace ks {

inline constexpr com::CLSID CLSID_CMSH264DecoderMFT = com::guid("62CE7E72-4C71-4D20-B15D-452831A87D9D");
inline constexpr com::CLSID CLSID_CMpeg4sDecMFT = com::guid("5686A0D9-FE39-409F-9DFF-3FDBC849F9F5");
inline constexpr com::CLSID CLSID_CMJpegDecMFT = com::guid("CB17E772-E1CC-4633-8450-5617AF577905");

// Puts the three transforms in the class table (again after a revoke).
void registerMfDecoderTransforms();

}  // namespace ks
