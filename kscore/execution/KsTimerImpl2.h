// The apartment timer (the name is the one its users know): a periodic timer
// on the root queue's window, its id the object itself. Owned by its
// creator; start, stop and the destructor on the apartment thread.
#pragma once

#include <cstdint>

#include "kscore/base/ExecutionModel.h"
#include "platform/msg/Msg.h"

namespace ks {

class KsTimerImpl2 final : public KsTimer {
 public:
  explicit KsTimerImpl2(win::HWND hwnd) : hwnd_(hwnd) {}
  ~KsTimerImpl2() override;
  int start(KsTimerCallback* callback, std::uint32_t periodMs) override;
  void stop() override;
  // The root queue's window saw this timer's WM_TIMER.
  void fire();

 private:
  std::uintptr_t id() const;

  KsTimerCallback* callback_ = nullptr;
  win::HWND hwnd_;
};

}  // namespace ks
