/*
 * Wraps xvidcore's C interface in a process-wide setup and a handle owned by each object. Callers
 * run initXvid, then create, and for each block take a padded copy and decode from it. Failures
 * come back as false or as a negative byte count, not as exceptions from xvidcore.
 */
#include "mediaplayer/xvid/XvidInstance.h"

#include <algorithm>
#include <atomic>
#include <climits>

#include <xvid.h>

#include "kscore/base/KsMutex.h"

namespace ks {
namespace {
// Stored with release and loaded with acquire, so a thread that reads true also sees the finished
// initialisation.
std::atomic<bool> gXvidReady{false};
}

void initXvid() {
  if (gXvidReady.load(std::memory_order_acquire)) return;
  lockStaticInit();
  // Checked again under the lock, because another thread may have finished while this one waited.
  if (!gXvidReady.load(std::memory_order_relaxed)) {
    xvid_gbl_init_t init{};
    init.version = kXvidVersion;
    init.cpu_flags = 0;
    init.debug = 0;
    xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
    gXvidReady.store(true, std::memory_order_release);
  }
  unlockStaticInit();
}

bool XvidInstance::create() {
  destroy();
  xvid_dec_create_t create{};
  create.version = kXvidVersion;
  create.width = 0;
  create.height = 0;
  if (xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr) < 0) return false;
  handle_ = create.handle;
  return handle_ != nullptr;
}

void XvidInstance::destroy() {
  if (handle_) xvid_decore(handle_, XVID_DEC_DESTROY, nullptr, nullptr);
  // Cleared so that a second destroy, or the destructor after it, does nothing.
  handle_ = nullptr;
}

const std::uint8_t* XvidInstance::padded(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kPadding = 32;
  input_.resize(size + kPadding);
  std::copy(data, data + size, input_.begin());
  // The reused vector still holds bytes of earlier blocks, so the padding must be cleared each
  // time. A 100-byte block fills 132 bytes.
  std::fill(input_.begin() + static_cast<std::ptrdiff_t>(size), input_.end(), 0);
  return input_.data();
}

XvidInstance::Result XvidInstance::decode(const std::uint8_t* data, std::size_t length, int colourSpace,
                                          std::uint8_t* plane, int stride) {
  Result r;
  // The untouched result has used at -1, which callers take as an error. The length limit protects
  // the cast to int below.
  if (!handle_ || length > static_cast<std::size_t>(INT_MAX)) return r;
  xvid_dec_frame_t frame{};
  frame.version = kXvidVersion;
  frame.general = XVID_LOWDELAY;
  frame.bitstream = const_cast<std::uint8_t*>(data);
  frame.length = static_cast<int>(length);
  // Without a buffer nothing may be written, however the stream looks.
  frame.output.csp = plane ? colourSpace : XVID_CSP_NULL;
  frame.output.plane[0] = plane;
  frame.output.stride[0] = plane ? stride : 0;
  xvid_dec_stats_t stats{};
  stats.version = kXvidVersion;
  r.used = xvid_decore(handle_, XVID_DEC_DECODE, &frame, &stats);
  r.type = stats.type;
  // The layer size shares a union with the picture statistics, so it is read only for this type.
  if (stats.type == XVID_TYPE_VOL) {
    r.width = stats.data.vol.width;
    r.height = stats.data.vol.height;
  }
  return r;
}

}  // namespace ks
