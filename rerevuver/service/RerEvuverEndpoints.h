// The endpoints of the live-view service, opened by name prefix: "Ctrl"
// takes NMConversation requests (the start-up script's shell "MainCtrl"
// talks to "Ctrl0"), "Driver" is the external-driver side, "NMUtil" the IP
// scan, "DqCtrl" the name-query results. A tag an endpoint does not handle
// raises "0 && \"No delegate\"" (InitRerEvuver among them).
//
// Owned by the service and used on its apartment's thread; other
// apartments reach them only through their forwarders.
#pragma once

#include <memory>

#include "rerevuver/schema/LiveView.gen.h"

namespace ks {

class RerEvuverSvc;

class RerEvuverCtrl final : public RerEvuverCtrl_Base {
 public:
  explicit RerEvuverCtrl(RerEvuverSvc* service);
  void NMConversation(std::unique_ptr<NMConversationRec> rec) override { onConversation(std::move(rec)); }
  // External drivers: registration, stream updates and settings for the
  // driver that serves a stream.
  void AddNetVideoExternalDriver(std::unique_ptr<AddNetVideoExternalDriverRec> rec) override;
  void UpdateNetVideoStream(std::unique_ptr<UpdateNetVideoStreamRec> rec) override;
  void NVChangeSettings(std::unique_ptr<NVChangeSettingsRec> rec) override;
  // Opens, reuses, closes or resets a conversation of the service and hands
  // it the record.
  void onConversation(std::unique_ptr<NMConversationRec> rec);

 private:
  RerEvuverSvc* svc_;
};

class RerEvuverDriver final : public RerEvuverDriver_Base {
 public:
  explicit RerEvuverDriver(RerEvuverSvc* service);
  // A driver's stream output, to the stream's subscribers.
  void NVDriverOutput(std::unique_ptr<NVDriverOutputRec> rec) override;
  // Logged and dropped.
  void DeviceInfo(std::unique_ptr<DeviceInfoRec> rec) override;

 private:
  RerEvuverSvc* svc_;
};

class RerEvuverNMUtil final : public RerEvuverNMUtil_Base {
 public:
  using RerEvuverNMUtil_Base::RerEvuverNMUtil_Base;
};

class RerEvuverDqCtrl final : public RerEvuverDqCtrl_Base {
 public:
  // Becomes the service's DqCtrl, through which the IP scan asks.
  explicit RerEvuverDqCtrl(RerEvuverSvc* service);
};

}  // namespace ks
