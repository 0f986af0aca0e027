// The H.264 decoder filter an installation provides, made on libavcodec
// and registered under the class ids of the decoder filters the decoder
// sets name. It takes H.264 with a VideoInfo block, offers YV12 and then
// YUY2 at the size of its input type, and delivers one picture per decoded
// frame from inside Receive. A picture whose whole-macroblock size is the
// type's is delivered at that size (as decoders that output their coded
// size do); one of another size is first proposed to the renderer as a new
// type, and dropped while that is refused. One thread.
#pragma once

#include "platform/com/Com.h"

namespace ks {

inline constexpr com::CLSID CLSID_CMCAVCVD = com::guid("96B9D0ED-8D13-4171-A983-B84D88D627BE");
inline constexpr com::CLSID CLSID_CCoreAVCVD = com::guid("09571A4B-F1FE-4C60-9760-DE6D310C7C31");
inline constexpr com::CLSID CLSID_CDivXAVCVD = com::guid("6F513D27-97C3-453C-87FE-B24AE50B1601");
inline constexpr com::CLSID CLSID_CElecardAVCVD = com::guid("BB86CDAD-3833-4EEB-820C-FEC4342DE83B");
inline constexpr com::CLSID CLSID_CLavFilterDecoder = com::guid("EE30215D-164F-4A92-A4EB-9D4C13390F9F");

// Puts the filter graph and the decoder filter under every one of those
// class ids in the class table.
void registerDsDecoderFilters();

}  // namespace ks
