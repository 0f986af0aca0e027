// The process monitor of the ProcessAgent service: keeps one child process
// running, accepts the child's link back only with the monitor's ticket,
// restarts the child after it ends and, when disabled or asked to restart,
// tells a linked child to terminate and kills it when it does not.
//
// Owned by its ProcessAgentSvc ("PrMon:" + Endpoint); it, its timer and the
// endpoint it is attached to live on the thread of the apartment that created
// the service. The child runs on its own; its state is only ever polled.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kscore/base/ExecutionModel.h"
#include "platform/process/Process.h"
#include "qcfloader/protocols/ProcessAgentRecords.gen.h"

namespace ks {

class InvokeProcessRec;
class Ldr_ProcMon;
class QcfLoader;

// The parent's end of a child's link as a monitor sees it. Implemented by the
// service's "PACtrl" endpoints.
class Ldr_ProcMonPAEndpoint {
 public:
  virtual ~Ldr_ProcMonPAEndpoint() = default;
  // The link to the child; raises "outbound" while the endpoint has no shell.
  virtual ProcessAgentCtrlProtocol* outbound() const = 0;
  virtual bool isConnected() const = 0;
  // `monitor` is not owned; null detaches.
  virtual void setMonitor(Ldr_ProcMon* monitor) = 0;
  virtual Ldr_ProcMon* monitor() const = 0;
};

// What a monitor needs of its service.
class Ldr_ProcMonSite {
 public:
  virtual ~Ldr_ProcMonSite() = default;
  // The PACtrl endpoint of that name; raises "ep && \"Endpoint not found!\"".
  virtual Ldr_ProcMonPAEndpoint& findEndpoint(const std::string& name) = 0;
  virtual QcfLoader& loader() = 0;
};

class Ldr_ProcMon final : public ProcessMonitorConfigProtocol, public KsTimerCallback {
 public:
  // `site` (not owned) outlives the monitor.
  Ldr_ProcMon(std::unique_ptr<PA_OpenProcessMonitorRec> rec, Ldr_ProcMonSite& site);
  // Stops the check and leaves the endpoint; a running child is left running
  // (and is reaped when it ends).
  ~Ldr_ProcMon() override;
  Ldr_ProcMon(const Ldr_ProcMon&) = delete;
  Ldr_ProcMon& operator=(const Ldr_ProcMon&) = delete;

  // Draws the ticket, fills in the command line, starts the periodic check,
  // attaches to the endpoint and applies the record's SetEnabled children.
  void init();
  // One step of the state machine; also the timer's work.
  void check();
  void onTimer(KsTimer& timer) override;

  // ProcessMonitorConfigProtocol
  void SetEnabled(std::unique_ptr<PA_SetEnabledRec> rec) override;

  // The endpoint reports the child's link: logged in (true) or lost (false).
  void setConnected(bool connected);
  // Whether a login's password is this monitor's ticket.
  bool acceptsTicket(const std::string& password) const;

  const std::string& endpointName() const { return rec_->Endpoint; }
  bool isInvoked() const { return invoked_; }
  bool isConnected() const { return connected_; }
  // The running child's id, or 0.
  win::DWORD processId() const { return process_ ? process_->processId() : 0; }

 private:
  // Closes the child's handle; a child that still runs is reaped when it ends.
  void closeHandles();
  bool processEnded();
  void kill();
  // Time since `fileTime`, in 100-ns units.
  static std::int64_t since(std::uint64_t fileTime);

  std::unique_ptr<PA_OpenProcessMonitorRec> rec_;
  Ldr_ProcMonSite& site_;
  Ldr_ProcMonPAEndpoint* endpoint_ = nullptr;
  bool invoked_ = false;
  bool enabled_ = false;
  bool restart_ = false;
  bool connected_ = false;
  bool terminateSent_ = false;
  std::unique_ptr<KsTimer> timer_;
  std::uint64_t lastStart_ = 0;
  std::unique_ptr<win::Process> process_;
  std::uint64_t terminateTime_ = 0;
  std::string ticket_;
  // The InvokeProcess part as logs show it: the ticket masked.
  std::unique_ptr<InvokeProcessRec> shown_;
};

}  // namespace ks
