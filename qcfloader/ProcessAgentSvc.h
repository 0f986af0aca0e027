// The service of the class "ProcessAgent": the process agent's endpoints
// "Ctrl..." and "PACtrl...". Owned by the loader table that created it
// ("Service:" + Name); used on that loader's thread.
//
// Only the skeleton is here: the endpoints keep the protocol defaults until
// process supervision arrives.
#pragma once

#include <memory>

#include "qcfloader/protocols/LoaderServices.gen.h"

namespace ks {

class QcfLoader;

class ProcessAgentCtrl : public ProcessAgentCtrl_Base {
 public:
  using ProcessAgentCtrl_Base::ProcessAgentCtrl_Base;
};

class ProcessAgentPACtrl : public ProcessAgentPACtrl_Base {
 public:
  using ProcessAgentPACtrl_Base::ProcessAgentPACtrl_Base;
};

class ProcessAgentSvc : public ProcessAgentSvc_Base {
 public:
  // `loader` (not owned) is the loader that created the service.
  explicit ProcessAgentSvc(QcfLoader& loader) : loader_(loader) {}
  QcfLoader& loader() const { return loader_; }

 protected:
  std::unique_ptr<ProcessAgentCtrl_Base> createCtrl() override { return std::make_unique<ProcessAgentCtrl>(this); }
  std::unique_ptr<ProcessAgentPACtrl_Base> createPACtrl() override {
    return std::make_unique<ProcessAgentPACtrl>(this);
  }

 private:
  QcfLoader& loader_;
};

}  // namespace ks
