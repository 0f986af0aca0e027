#include "hosts/quillet/CodecLocationRecord.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/version.h>
#include <libavutil/version.h>
}

#include "hosts/common/HostLog.h"
#include "mediafoundation/runtime/CodecLocation.h"
#include "platform/registry/Registry.h"

namespace ks {

std::string codecLibraryPath(const std::string& folder, const std::string& library) {
  const std::string beside = folder + library;
  if (::access(beside.c_str(), R_OK) == 0) return beside;
  // Where the dynamic loader finds the system's library of that name. Once
  // loaded it stays: some codec libraries' start-up cannot be undone by
  // unloading, and the decoders load it again anyway.
  void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (!handle) handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) return {};
  std::string path;
  link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) path = map->l_name;
  ::dlclose(handle);
  return path;
}

void RegisterCodecLocation(const std::string& libraryPath) {
  win::HKEY key = nullptr;
  if (win::RegCreateKeyEx(win::hkeyCurrentUser(), kCodecLocationKey, win::KEY_ALL_ACCESS, &key) !=
      win::ERROR_SUCCESS)
    return;
  const std::string folder = libraryPath.substr(0, libraryPath.rfind('/') + 1);
  const std::string codec = codecLibraryPath(folder, "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR));
  const std::string utility = codecLibraryPath(folder, "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR));
  // Write errors are not anyone's concern here: the loader falls back.
  if (!codec.empty()) win::RegSetString(key, kCodecLocationCodecValue, codec);
  if (!utility.empty()) win::RegSetString(key, kCodecLocationUtilityValue, utility);
  LOG4CPLUS_DEBUG(hostLogger(), "Registered.");
  win::RegCloseKey(key);
}

}  // namespace ks
