// The second FFmpeg of the process: a libavcodec and libavutil pair loaded
// once at run time from the full paths the codec host recorded in the
// registry (HKEY_CURRENT_USER "Software\Vantorel\Codec\Location", values
// "avcodec-54.dll" and "avutil-52.dll"), else by the libraries' own names,
// with the entry points the run-time decoders call bound by name. A failed
// load or a missing entry point is final for the life of the process.
//
// The process's loader is made on first use under the static-initialisation
// lock and kept until exit; any thread may read it afterwards.
#pragma once

#include <string>

#include "mediaplayer/ffmpeg/FFApi.h"
#include "platform/dynload/DynamicLibrary.h"

namespace ks {

class Mf_AuxFFmpegLoader {
 public:
  // The names loaded when the registry gives no usable path.
  struct LibraryNames {
    std::string codec;
    std::string utility;
  };
  static LibraryNames systemLibraryNames();

  // Loads at once (INFO "[fax] init"); failures are logged at WARN.
  explicit Mf_AuxFFmpegLoader(LibraryNames fallback = systemLibraryNames());
  ~Mf_AuxFFmpegLoader();
  Mf_AuxFFmpegLoader(const Mf_AuxFFmpegLoader&) = delete;
  Mf_AuxFFmpegLoader& operator=(const Mf_AuxFFmpegLoader&) = delete;

  // The process's loader; the first call loads.
  static Mf_AuxFFmpegLoader& instance();

  bool failed() const { return failed_; }
  // The bound entry points; complete only when not failed.
  const FFApi& api() const { return api_; }

 private:
  win::HMODULE loadCodecLibrary(const char* valueName, const std::string& fallback);
  void bind();

  win::HMODULE codec_ = nullptr;
  win::HMODULE utility_ = nullptr;
  FFApi api_;
  bool failed_ = false;
};

}  // namespace ks
