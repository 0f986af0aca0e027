// The service of the class "ProcessAgent": process monitors that keep a child
// program running ("PrMon:" + endpoint name), the "Ctrl..." endpoints that
// reach the service's handlers (and that end a child's apartment when its
// link to the parent is lost or refused), and the "PACtrl..." endpoints on
// which children link back to their monitor. Owned by the loader table that
// created it ("Service:" + Name); the service, its monitors and endpoints are
// used on that loader's thread.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "qcfloader/services/Ldr_ProcMon.h"
#include "qcfloader/protocols/LoaderServices.gen.h"

namespace ks {

class QcfLoader;
class ProcessAgentSvc;

class ProcessAgentCtrl : public ProcessAgentCtrl_Base {
 public:
  explicit ProcessAgentCtrl(ProcessAgentSvc* service);
  // The three tags go to the service.
  ProcessAgentCtrlProtocol* delegate(const std::string& tag) override;
  // 1 (once logged in), 3 and 5 end the current apartment; others are not handled.
  bool handleEvent(QcfShellEvent& event) override;

 private:
  ProcessAgentSvc* svc_;
  bool loggedIn_ = false;
};

class ProcessAgentPACtrl : public ProcessAgentPACtrl_Base, public Ldr_ProcMonPAEndpoint {
 public:
  using ProcessAgentPACtrl_Base::ProcessAgentPACtrl_Base;

  // 2: accepts the login only with the attached monitor's ticket; 0 and 1 as the base.
  bool handleEvent(QcfShellEvent& event) override;
  void onConnected() override;
  void onDisconnected() override;

  // Ldr_ProcMonPAEndpoint
  ProcessAgentCtrlProtocol* outbound() const override { return ProcessAgentPACtrl_Base::outbound(); }
  bool isConnected() const override { return connected_; }
  void setMonitor(Ldr_ProcMon* monitor) override { monitor_ = monitor; }
  Ldr_ProcMon* monitor() const override { return monitor_; }

 private:
  Ldr_ProcMon* monitor_ = nullptr;
  bool connected_ = false;
};

class ProcessAgentSvc : public ProcessAgentSvc_Base, public ProcessAgentCtrlProtocol, public Ldr_ProcMonSite {
 public:
  // `loader` (not owned) is the loader that created the service.
  explicit ProcessAgentSvc(QcfLoader& loader) : loader_(loader) {}
  // The monitors go before the endpoints they are attached to.
  ~ProcessAgentSvc() override;

  // ProcessAgentCtrlProtocol
  void OpenProcessMonitor(std::unique_ptr<PA_OpenProcessMonitorRec> rec) override;
  void ConfigureProcessMonitor(std::unique_ptr<PA_ConfigureProcessMonitorRec> rec) override;
  // Ends the current apartment: the parent tells its child to stop.
  void Terminate(std::unique_ptr<PA_TerminateRec> rec) override;

  // Ldr_ProcMonSite
  Ldr_ProcMonPAEndpoint& findEndpoint(const std::string& name) override;
  QcfLoader& loader() override { return loader_; }

  // The monitor attached to that endpoint name, or null.
  Ldr_ProcMon* findMonitor(const std::string& endpoint) const;

 protected:
  std::unique_ptr<ProcessAgentCtrl_Base> createCtrl() override { return std::make_unique<ProcessAgentCtrl>(this); }
  std::unique_ptr<ProcessAgentPACtrl_Base> createPACtrl() override {
    return std::make_unique<ProcessAgentPACtrl>(this);
  }

 private:
  QcfLoader& loader_;
  // "PrMon:" + Endpoint.
  std::map<std::string, std::unique_ptr<Ldr_ProcMon>> monitors_;
};

}  // namespace ks
