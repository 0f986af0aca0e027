#include "qcfloader/apartments/LoaderTimer.h"

#include "kscore/logging/KsLog.h"
#include "kscore/execution/Apartment.h"
#include "qcfloader/apartments/Ldr_TimerManager.h"
#include "qcfloader/interpreter/QcfLoaderCtrl.h"

namespace ks {

LoaderTimer::LoaderTimer(std::unique_ptr<SetTimerRec> rec, QcfLoaderCtrl& ctrl) : rec_(std::move(rec)), ctrl_(ctrl) {}

LoaderTimer::~LoaderTimer() {
  rec_.reset();
  timer_.reset();
}

void LoaderTimer::start() {
  if (!rec_->Enabled) return;
  timer_ = rec_->Priority ? timerManager().createTimer() : createTimerInCurrentApartment();
  LOG4CPLUS_INFO(loaderLogger(), static_cast<const void*>(this)
                                     << " setTimer: " << static_cast<const void*>(timer_.get()));
  // A negative Ms is no period at all; each kind of timer has its own floor
  // for the shortest one.
  timer_->start(this, rec_->Ms > 0 ? static_cast<std::uint32_t>(rec_->Ms) : 0u);
}

void LoaderTimer::onTimer(KsTimer& timer) {
  const void* self = this;
  LOG4CPLUS_INFO(loaderLogger(), self << " timeout: " << static_cast<const void*>(&timer));
  // Copied: the body may replace this timer, and with it the record.
  const std::string text = rec_->body;
  const XtagInfo origin = rec_->xtagInfo();
  const std::vector<std::int32_t>* readLines = rec_->elementLines();
  const std::vector<std::int32_t> lines = readLines ? *readLines : std::vector<std::int32_t>();
  QcfLoaderCtrl& ctrl = ctrl_;
  try {
    ctrl.executeFragment(text, origin, ctrl.connectedShell(), readLines ? &lines : nullptr);
  } catch (const AssertionException& e) {
    LOG4CPLUS_ERROR(loaderLogger(), self << " timeout: the body failed: " << assertionText(e));
  }
}

}  // namespace ks
