// The service of the class "BasicTest": the echo test's endpoints. "Ctrl..."
// echoes, "SvrCtrl..." answers every Echo and accepts the echo-test login
// (from the settings EchoTestUser and EchoTestPassword), "ClientCtrl..."
// greets once it is logged in and can broadcast to every ClientCtrl
// endpoint. Owned by the loader table that created it ("Service:" + Name);
// used on that loader's thread.
#pragma once

#include <memory>
#include <vector>

#include "qcfloader/protocols/LoaderServices.gen.h"

namespace ks {

class QcfLoader;
class BasicTestSvc;

class BasicTestCtrl : public BasicTestCtrl_Base {
 public:
  using BasicTestCtrl_Base::BasicTestCtrl_Base;
  void Echo(std::unique_ptr<EchoRec> rec) override;
};

class BasicTestSvrCtrl : public BasicTestSvrCtrl_Base {
 public:
  using BasicTestSvrCtrl_Base::BasicTestSvrCtrl_Base;
  void Echo(std::unique_ptr<EchoRec> rec) override;
  void onConnected() override;
  // 2: checks the login; 0: logs it. Others are not handled.
  bool handleEvent(QcfShellEvent& event) override;
};

class BasicTestClientCtrl : public BasicTestClientCtrl_Base {
 public:
  BasicTestClientCtrl(BasicTestSvc* service);
  void Echo(std::unique_ptr<EchoRec> rec) override;
  void BroadcastEcho(std::unique_ptr<EchoRec> rec) override;
  // 0: sends the greeting. Others are not handled.
  bool handleEvent(QcfShellEvent& event) override;

 private:
  BasicTestSvc* svc_;
};

class BasicTestSvc : public BasicTestSvc_Base {
 public:
  // `loader` (not owned) is the loader that created the service.
  explicit BasicTestSvc(QcfLoader& loader) : loader_(loader) {}
  QcfLoader& loader() const { return loader_; }
  // The ClientCtrl endpoints in the order of their table keys.
  std::vector<BasicTestClientCtrl*> clientCtrls() const;

 protected:
  std::unique_ptr<BasicTestCtrl_Base> createCtrl() override { return std::make_unique<BasicTestCtrl>(this); }
  std::unique_ptr<BasicTestSvrCtrl_Base> createSvrCtrl() override { return std::make_unique<BasicTestSvrCtrl>(this); }
  std::unique_ptr<BasicTestClientCtrl_Base> createClientCtrl() override;

 private:
  QcfLoader& loader_;
  // Owned by the endpoint table of the base, which outlives this list.
  std::vector<BasicTestClientCtrl*> clientCtrls_;
};

}  // namespace ks
