// An apartment monitor: watches the apartment that its OpenApartment child
// describes, starts it on request, runs the script blocks of the monitor
// when that apartment starts, becomes ready, stops or exits, and can start it
// again after each exit (auto-start, kept in HKLM\<PersistKey> "IsAutoStart").
//
// Owned by the loader table of the apartment that opened it ("ApMon:" +
// Name) and used on that apartment's thread. Lifecycle events reach it from
// any thread and are posted to its own call queue; a monitor that is gone
// receives none, and the events still queued for it go with its queue.
#pragma once

#include <memory>
#include <string>

#include "kscore/base/ExecutionModel.h"
#include "kscore/base/ProcessContext.h"
#include "kscore/base/VariantAttribute.h"
#include "platform/registry/Registry.h"
#include "qcfloader/interpreter/ExecutionContextImpl.h"

namespace ks {

class ApartmentProxy;
class CallQueueImpl;
class ConfigureApartmentMonitorRec;
class LoaderBlockRec;
class OpenApartmentMonitorRec;

class Ldr_ApMon final : public SystemEventListener, public KsTimerCallback {
 public:
  // The record must have its OpenApartment child. `context` is where the
  // blocks run and what a started apartment inherits.
  Ldr_ApMon(std::unique_ptr<OpenApartmentMonitorRec> rec, ExecutionContextRef context);
  ~Ldr_ApMon() override;
  Ldr_ApMon(const Ldr_ApMon&) = delete;
  Ldr_ApMon& operator=(const Ldr_ApMon&) = delete;

  // Reads the persisted auto-start, starts listening and applies the state
  // (a new monitor runs OnExit, or OnAutoStartExit and arms its check).
  void init();
  // Any thread: posts the event to the monitor's thread.
  void onSystemEvent(const SystemEventRef& event) override;
  // Activate, Deactivate, AutoStartEnable, AutoStartDisable; other actions
  // do nothing.
  void configure(std::unique_ptr<ConfigureApartmentMonitorRec> rec);
  // Monitor thread: one lifecycle event of any apartment.
  void onApartmentEvent(const std::string& id);
  // The one-shot check of auto-start: activates the apartment.
  void onTimer(KsTimer& timer) override;
  // The loader is ending: quits the monitored apartment and waits for it.
  void stopApartment();

 private:
  class AsyncExecBlock;

  void applyState();
  // False when the block has deleted this monitor.
  bool runBlock(const LoaderBlockRec* block);
  void activate();
  void deactivate();
  void setAutoStart(bool on);
  const std::string& apartmentName() const;

  std::unique_ptr<OpenApartmentMonitorRec> rec_;
  ExecutionContextRef context_;
  std::string startingId_;
  std::string stoppingId_;
  std::string readyId_;
  std::string exitId_;
  std::unique_ptr<CallQueueImpl> queue_;
  std::unique_ptr<ApartmentProxy> proxy_;
  bool running_ = false;
  win::HKEY key_ = nullptr;
  bool autoStart_ = false;
  std::unique_ptr<KsTimer> checkTimer_;
  bool listening_ = false;
  // Expires with the monitor: what a block may have deleted is checked here.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace ks
