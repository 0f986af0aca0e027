#include "mediaplayer/ffmpeg/FFmpegLibrary.h"

#include <atomic>

extern "C" {
#include <libavutil/log.h>
}

#include "kscore/base/KsMutex.h"

namespace ks {
namespace {

std::atomic<bool> gLibraryReady{false};
std::atomic<bool> gLogInstalled{false};

template <typename F>
void once(std::atomic<bool>& flag, F&& f) {
  if (flag.load(std::memory_order_acquire)) return;
  lockStaticInit();
  if (!flag.load(std::memory_order_relaxed)) {
    f();
    flag.store(true, std::memory_order_release);
  }
  unlockStaticInit();
}

}  // namespace

void initFFmpegLibrary() {
  once(gLibraryReady, [] {});
}

void installFFmpegLogCallback() {
  once(gLogInstalled, [] { av_log_set_callback(ffmpegLogCallback); });
}

void ffmpegLogCallback(void*, int, const char*, va_list) {}

}  // namespace ks
