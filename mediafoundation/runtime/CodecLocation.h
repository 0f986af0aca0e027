// Where the run-time decoder libraries are found: the registry key under
// HKEY_CURRENT_USER that the codec host writes when it is loaded and the
// run-time loader reads, and its two value names, each holding the full path
// of one library. The names keep the form installations have always used;
// the files they name are this system's own libavcodec and libavutil.
// Constants only; any thread.
#pragma once

namespace ks {

inline constexpr const char* kCodecLocationKey = "Software\\Vantorel\\Codec\\Location";
inline constexpr const char* kCodecLocationCodecValue = "avcodec-54.dll";
inline constexpr const char* kCodecLocationUtilityValue = "avutil-52.dll";

}  // namespace ks
