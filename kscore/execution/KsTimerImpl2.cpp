/*
 * Runs a window timer under the object's own address, which WM_TIMER brings back.
 */
#include "kscore/execution/KsTimerImpl2.h"

namespace ks {

KsTimerImpl2::~KsTimerImpl2() { stop(); }

std::uintptr_t KsTimerImpl2::id() const {
  // Cast to KsTimer first, because the window procedure casts wParam back through that base.
  return reinterpret_cast<std::uintptr_t>(static_cast<const KsTimer*>(this));
}

int KsTimerImpl2::start(KsTimerCallback* callback, std::uint32_t periodMs) {
  callback_ = callback;
  return win::SetTimer(hwnd_, id(), periodMs) != 0 ? 1 : 0;
}

void KsTimerImpl2::stop() { win::KillTimer(hwnd_, id()); }

void KsTimerImpl2::fire() {
  if (callback_) callback_->onTimer(*this);
}

}  // namespace ks
