/*
 * Runs process-wide FFmpeg set-up steps once each and turns the outcome of opening a core into a
 * bool and a log line. Each step has its own flag, and all of them share the static-initialisation
 * lock.
 */
#include "mediaplayer/ffmpeg/FFmpegLibrary.h"

#include <atomic>

extern "C" {
#include <libavutil/log.h>
}

#include "kscore/base/KsMutex.h"
#include "mediaplayer/common/MediaPlayerLog.h"
#include "mediaplayer/ffmpeg/FFVideoCore.h"

namespace ks {
namespace {

std::atomic<bool> gLibraryReady{false};
std::atomic<bool> gLogInstalled{false};

template <typename F>
void once(std::atomic<bool>& flag, F&& f) {
  // The acquire load pairs with the release store below: a thread that sees true also sees what
  // f() did, without taking the lock. The second check catches a thread that waited while another
  // ran f().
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

bool openVideoCodec(FFVideoCore& core, int codecId) {
  switch (core.open(static_cast<AVCodecID>(codecId))) {
    case FFVideoCore::OpenResult::kOpened:
      return true;
    case FFVideoCore::OpenResult::kNoDecoder:
      LOG4CPLUS_ERROR(mediaPlayerLogger(), "avcodec_find_decoder(): failed or ExtCodecInfo==NULL");
      return false;
    case FFVideoCore::OpenResult::kOpenFailed:
      LOG4CPLUS_ERROR(mediaPlayerLogger(), "avcodec_open(): failed");
      return false;
  }
  return false;
}

}  // namespace ks
