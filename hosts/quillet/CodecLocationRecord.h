// What loading the codec host records: the full paths of the run-time
// decoder libraries under the codec-location key of HKEY_CURRENT_USER, for
// the run-time decoder loader to read. Called by the library's load hook on
// the loading thread.
#pragma once

#include <string>

namespace ks {

// The file recorded for `library` (a soname such as "libavcodec.so.59"):
// the one in `folder` (ending in "/") when it is there, else the full path
// of the system's library of that name; empty when neither exists.
std::string codecLibraryPath(const std::string& folder, const std::string& library);

// Writes both values for the libraries beside `libraryPath` (the codec
// host's own file). A key that cannot be opened or made is left alone,
// silently; DEBUG "Registered." when it was written.
void RegisterCodecLocation(const std::string& libraryPath);

}  // namespace ks
