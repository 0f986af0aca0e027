// The client of a recorder's control connection, as the live-view engine's
// recorder conversation speaks it: the handshake login, InitControlConnection
// with the password's digest, then whatever the recorder pushes, counted.
// Used on the thread of the apartment that created it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "controlcenter/schema/ControlCenterProtocol.gen.h"
#include "testpeer/client/RecorderLink.h"

namespace ks::peer {

class ControlProbe final : public ControlCenterProtocolDummy {
 public:
  ControlProbe(const std::string& handshake, LinkTimings timings = {});
  ~ControlProbe() override;

  void open(int port, const std::string& user, const std::string& password);
  RecorderLink& link() { return link_; }
  ControlCenterProtocol& sender() { return *sender_; }

  // What arrived so far.
  int accesses = 0;
  int denials = 0;  // ConnectionDenied
  bool granted = false;
  std::string authorizeKey;
  int deviceInfos = 0;
  int userlogs = 0;
  int alarms = 0;
  std::string lastCookie;  // of the last InitControlConnection sent
  // Changes the login request before it is sent (tests of refused logins).
  std::function<void(InitControlConnectionRec&)> adjustLogin;
  // Called on every UserAccess.
  std::function<void(bool granted, const std::string& key)> onAccess;
  // Called for every pushed event, in words ("DeviceInfo 1 dev.status", "Alarm 2").
  std::function<void(const std::string&)> onPushed;

  bool handleEvent(QcfShellEvent& event) override;
  void UserAccess(std::unique_ptr<Com_UserAccessRec> rec) override;
  void ConnectionDenied(std::unique_ptr<Com_ConnectionDeniedRec> rec) override;
  void DeviceInfo(std::unique_ptr<DeviceInfoRec> rec) override;
  void DataEntry(std::unique_ptr<Com_DataEntryRec> rec) override;

 private:
  std::string handshake_;
  std::string user_;
  std::string password_;
  RecorderLink link_;
  std::unique_ptr<ControlCenterProtocolImpl> sender_;
};

}  // namespace ks::peer
