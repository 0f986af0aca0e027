// What a SetTimer tag leaves behind: its record and the timer that runs the
// record's body on every tick, on the thread of the apartment that ran the
// tag. Owned by the loader's table ("LoaderTimer:" + Timer); used on that
// apartment's thread only.
#pragma once

#include <memory>

#include "kscore/base/ExecutionModel.h"

namespace ks {

class QcfLoaderCtrl;
class SetTimerRec;

class LoaderTimer final : public KsTimerCallback {
 public:
  // `ctrl` runs the ticks and must outlive the timer (the loader's table goes
  // before its control endpoints).
  LoaderTimer(std::unique_ptr<SetTimerRec> rec, QcfLoaderCtrl& ctrl);
  // The record, then the timer, which stops it.
  ~LoaderTimer() override;
  LoaderTimer(const LoaderTimer&) = delete;
  LoaderTimer& operator=(const LoaderTimer&) = delete;

  // Enabled: creates the timer (the thread's timer manager with Priority, a
  // timer of the running apartment without) and starts it with Ms.
  void start();
  // Runs the body on the endpoint's shell. A failing body is logged and the
  // timer goes on; the body may replace or stop this very timer.
  void onTimer(KsTimer& timer) override;

 private:
  std::unique_ptr<KsTimer> timer_;
  std::unique_ptr<SetTimerRec> rec_;
  QcfLoaderCtrl& ctrl_;
};

}  // namespace ks
