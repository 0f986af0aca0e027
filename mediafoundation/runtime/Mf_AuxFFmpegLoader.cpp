/*
 * Loads a libavcodec and libavutil pair and fills the table of function pointers through which the
 * run-time decoders call them. The constructor does all the work in order: codec library, utility
 * library, then binding by name, and the first library that cannot be loaded ends it. Each library
 * is sought first at the path in the registry, which must pass a major version check, and then by
 * its fallback name. Whatever goes wrong sets one flag that is not cleared again, so callers test
 * failed() before they use api().
 */
#include "mediafoundation/runtime/Mf_AuxFFmpegLoader.h"

#include <cstdlib>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "kscore/base/KsMutex.h"
#include "mediafoundation/plugins/MediaFoundationLog.h"
#include "mediafoundation/runtime/CodecLocation.h"
#include "platform/registry/Registry.h"

namespace ks {
namespace {

enum class Library { kCodec, kUtility };

// The entry points bound by name, in binding order, and their slots.
struct Binding {
  const char* name;
  Library library;
  void** slot;
};

// Pairs each name with the address of its member in the given table, so a binding writes straight
// into that table and is valid only while the table lives. The slots are treated as void**, which
// needs function pointers to be as large as data pointers.
std::vector<Binding> bindingsOf(FFApi& a) {
  auto slot = [](auto& member) { return reinterpret_cast<void**>(&member); };
  return {
      {"avcodec_free_context", Library::kCodec, slot(a.avcodec_free_context)},
      {"avcodec_send_packet", Library::kCodec, slot(a.avcodec_send_packet)},
      {"avcodec_receive_frame", Library::kCodec, slot(a.avcodec_receive_frame)},
      {"avcodec_find_decoder", Library::kCodec, slot(a.avcodec_find_decoder)},
      {"avcodec_find_decoder_by_name", Library::kCodec, slot(a.avcodec_find_decoder_by_name)},
      {"avcodec_alloc_context3", Library::kCodec, slot(a.avcodec_alloc_context3)},
      {"avcodec_open2", Library::kCodec, slot(a.avcodec_open2)},
      {"avcodec_flush_buffers", Library::kCodec, slot(a.avcodec_flush_buffers)},
      {"avcodec_default_get_buffer2", Library::kCodec, slot(a.avcodec_default_get_buffer2)},
      {"av_packet_alloc", Library::kCodec, slot(a.av_packet_alloc)},
      {"av_new_packet", Library::kCodec, slot(a.av_new_packet)},
      {"av_packet_unref", Library::kCodec, slot(a.av_packet_unref)},
      {"av_packet_free", Library::kCodec, slot(a.av_packet_free)},
      {"av_frame_alloc", Library::kUtility, slot(a.av_frame_alloc)},
      {"av_frame_free", Library::kUtility, slot(a.av_frame_free)},
      {"av_frame_unref", Library::kUtility, slot(a.av_frame_unref)},
      {"av_frame_get_buffer", Library::kUtility, slot(a.av_frame_get_buffer)},
      {"av_channel_layout_default", Library::kUtility, slot(a.av_channel_layout_default)},
      {"av_log_set_callback", Library::kUtility, slot(a.av_log_set_callback)},
  };
}

void discardLibraryLog(void*, int, const char*, va_list) {}

// A path whose library is of another major version than the headers the
// decoders were built with would be read with the wrong structure layouts.
bool sameMajorVersion(win::HMODULE module, const char* versionFunction, unsigned major) {
  // The version number holds the major part above bit 16, so 0x00050203 gives 5. A library that
  // does not export the version function counts as a mismatch.
  auto version = reinterpret_cast<unsigned (*)()>(win::GetProcAddress(module, versionFunction));
  return version && (version() >> 16) == major;
}

}  // namespace

Mf_AuxFFmpegLoader::LibraryNames Mf_AuxFFmpegLoader::systemLibraryNames() {
  // The names carry the major version of the headers, so the fallback asks for a matching library
  // by name and gets no further version check.
  return {"libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR),
          "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR)};
}

Mf_AuxFFmpegLoader::Mf_AuxFFmpegLoader(LibraryNames fallback) {
  LOG4CPLUS_INFO(mediaFoundationLogger(), "[fax] init");
  codec_ = loadCodecLibrary(kCodecLocationCodecValue, fallback.codec);
  // After this return utility_ is still null and no entry point is bound; the destructor copes
  // because it frees only the handles that were set.
  if (!codec_) {
    LOG4CPLUS_WARN(mediaFoundationLogger(), "Cannot load PLUNEK.DLL, error: " << win::GetLastError());
    failed_ = true;
    return;
  }
  utility_ = loadCodecLibrary(kCodecLocationUtilityValue, fallback.utility);
  if (!utility_) {
    LOG4CPLUS_WARN(mediaFoundationLogger(), "Cannot load PLUNEK2.DLL, error: " << win::GetLastError());
    failed_ = true;
    return;
  }
  bind();
  // The callback can be set only once binding is complete, since after a failure this very pointer
  // may be unbound.
  if (!failed_) api_.av_log_set_callback(discardLibraryLog);
}

Mf_AuxFFmpegLoader::~Mf_AuxFFmpegLoader() {
  if (utility_) win::FreeLibrary(utility_);
  if (codec_) win::FreeLibrary(codec_);
}

Mf_AuxFFmpegLoader& Mf_AuxFFmpegLoader::instance() {
  static Mf_AuxFFmpegLoader* slot = nullptr;
  return *lazyStatic(slot, [] { return new Mf_AuxFFmpegLoader; });
}

win::HMODULE Mf_AuxFFmpegLoader::loadCodecLibrary(const char* valueName, const std::string& fallback) {
  win::HKEY key = nullptr;
  std::string path;
  if (win::RegOpenKeyEx(win::hkeyCurrentUser(), kCodecLocationKey, win::KEY_READ | win::KEY_WRITE, &key) ==
      win::ERROR_SUCCESS) {
    win::DWORD type = 0;
    std::vector<std::uint8_t> data;
    // A missing key, a missing value or a value that is not a string leaves the path empty, which
    // leads to the fallback name.
    if (win::RegQueryValueEx(key, valueName, &type, &data) == win::ERROR_SUCCESS &&
        (type == win::REG_SZ || type == win::REG_EXPAND_SZ)) {
      path.assign(data.begin(), data.end());
      // Registry strings may be stored with their terminating zero, so the path is cut at the
      // first one: the five bytes "a.so" plus zero become four characters.
      path.resize(path.find('\0') == std::string::npos ? path.size() : path.find('\0'));
    }
    win::RegCloseKey(key);
  }
  // This compares pointers, not text, so callers must pass the constant itself for the codec
  // library to be recognised.
  const bool codec = valueName == kCodecLocationCodecValue;
  if (!path.empty()) {
    if (win::HMODULE m = win::LoadLibrary(path)) {
      if (sameMajorVersion(m, codec ? "avcodec_version" : "avutil_version",
                           codec ? LIBAVCODEC_VERSION_MAJOR : LIBAVUTIL_VERSION_MAJOR))
        return m;
      LOG4CPLUS_WARN(mediaFoundationLogger(), "[fax] " << path << " is not version "
                                                       << (codec ? LIBAVCODEC_VERSION_MAJOR : LIBAVUTIL_VERSION_MAJOR)
                                                       << " of " << (codec ? "libavcodec" : "libavutil"));
      // The rejected library is released here because only a returned handle reaches the members
      // that the destructor frees.
      win::FreeLibrary(m);
    }
  }
  return win::LoadLibrary(fallback);
}

void Mf_AuxFFmpegLoader::bind() {
  for (const Binding& b : bindingsOf(api_)) {
    void* p = win::GetProcAddress(b.library == Library::kCodec ? codec_ : utility_, b.name);
    if (!p) {
      LOG4CPLUS_WARN(mediaFoundationLogger(), "loadFunc(): loading [" << b.name << "] failed: " << win::GetLastError());
      failed_ = true;
      // Going on after a missing name gets every missing entry point into the log at once, not
      // just the first.
      continue;
    }
    *b.slot = p;
  }
}

}  // namespace ks
