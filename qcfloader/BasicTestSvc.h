// The service of the class "BasicTest": the echo test's endpoints "Ctrl...",
// "SvrCtrl..." and "ClientCtrl...". Owned by the loader table that created it
// ("Service:" + Name); used on that loader's thread.
//
// Only the skeleton is here: the endpoints keep the protocol defaults until
// the echo behaviour arrives with the socket layer.
#pragma once

#include <memory>

#include "qcfloader/protocols/LoaderServices.gen.h"

namespace ks {

class QcfLoader;

class BasicTestCtrl : public BasicTestCtrl_Base {
 public:
  using BasicTestCtrl_Base::BasicTestCtrl_Base;
};

class BasicTestSvrCtrl : public BasicTestSvrCtrl_Base {
 public:
  using BasicTestSvrCtrl_Base::BasicTestSvrCtrl_Base;
};

class BasicTestClientCtrl : public BasicTestClientCtrl_Base {
 public:
  using BasicTestClientCtrl_Base::BasicTestClientCtrl_Base;
};

class BasicTestSvc : public BasicTestSvc_Base {
 public:
  // `loader` (not owned) is the loader that created the service.
  explicit BasicTestSvc(QcfLoader& loader) : loader_(loader) {}
  QcfLoader& loader() const { return loader_; }

 protected:
  std::unique_ptr<BasicTestCtrl_Base> createCtrl() override { return std::make_unique<BasicTestCtrl>(this); }
  std::unique_ptr<BasicTestSvrCtrl_Base> createSvrCtrl() override { return std::make_unique<BasicTestSvrCtrl>(this); }
  std::unique_ptr<BasicTestClientCtrl_Base> createClientCtrl() override {
    return std::make_unique<BasicTestClientCtrl>(this);
  }

 private:
  QcfLoader& loader_;
};

}  // namespace ks
