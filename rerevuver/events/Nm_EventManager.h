// The event manager: a recorder conversation of the control's event context
// that reports what happens on its control connection as events (connection
// changes, the login's outcome, device information of chosen channels,
// user-log entries) and carries the control's device commands. Its options
// choose the events: ":conn:", ":auth:", ":userlog:", ":initial_query:" and
// "chind=" followed by a channel name, between colons.
//
// Owned by the event context and used on the control's thread; the sink is
// not owned and must outlive the manager.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "rerevuver/conversations/Nm_Recorder.h"
#include "rerevuver/events/Nm_Event.h"

namespace ks {

class Nm_EventManager : public Nm_EventProcessor {
 public:
  // The sink and the options; before connect.
  void setSite(Nm_EventManagerSite* site, const std::string& options) {
    site_ = site;
    options_ = options;
  }
  // Reads the options, then opens the control connection as a Recorder
  // record does (or takes its AuthKey).
  virtual void connect(std::unique_ptr<NMRecorderRec> rec) = 0;
  // Sends a DeviceControl on the control connection; while that connection
  // is not logged in, or the recorder has not let the user in on it (a
  // refused login included), the packet is logged ("packet did not send: ")
  // and dropped. Whether it went out, so a caller need not report a dropped
  // one as sent.
  virtual bool sendPacket(std::unique_ptr<DeviceControlRec> rec) = 0;
  // Whether the control connection is logged in and the recorder has let
  // the user in on it: what a device command or a query needs.
  virtual bool userLoggedIn() const = 0;
  // Raises an event of that name with empty details.
  virtual void fireEvent(const std::string& eventName) = 0;
  // ConnectFailed's Tag1 (and the WARN) while the record's Address is a
  // name left unresolved; see Nm_Recorder. Before connect.
  virtual void setUnresolvedReason(std::string reason) = 0;
};

class Nm_EventManagerImpl final : public Nm_Recorder, public Nm_EventManager {
 public:
  void connect(std::unique_ptr<NMRecorderRec> rec) override;
  bool sendPacket(std::unique_ptr<DeviceControlRec> rec) override;
  bool userLoggedIn() const override { return controlSender() && loggedIn() && userLoggedIn_; }
  void fireEvent(const std::string& eventName) override;
  void setUnresolvedReason(std::string reason) override { Nm_Recorder::setUnresolvedReason(std::move(reason)); }

  bool onControlEvent(QcfShellEvent& event) override;
  void onUserAccess(std::unique_ptr<Com_UserAccessRec> rec) override;
  void DeviceInfo(std::unique_ptr<DeviceInfoRec> rec) override { onDeviceInfo(std::move(rec)); }
  void DataEntry(std::unique_ptr<Com_DataEntryRec> rec) override { onDataEntry(std::move(rec)); }
  void onConnectionDenied(std::unique_ptr<Com_ConnectionDeniedRec> rec) override;
  // With ":conn:" and ":auth:" the listener hears of these as events.
  bool listenerHears(Trouble trouble) const override {
    return trouble == Trouble::kUnreachable ? connEvents : authEvents;
  }

  void onDeviceInfo(std::unique_ptr<DeviceInfoRec> rec);
  void onDataEntry(std::unique_ptr<Com_DataEntryRec> rec);

  bool connEvents = false;
  bool authEvents = false;
  bool userlogEvents = false;
  bool initialQuery = false;
  std::set<std::string> deviceInfoChannels;

 private:
  void raise(std::unique_ptr<Nm_Event> event);
  void raise(const char* eventName, const std::string& tag1 = {}, const std::string& tag2 = {},
             const std::string& tag3 = {});
  void sendQuery(const char* options);

  // The recorder granted the user's login on the current connection.
  bool userLoggedIn_ = false;
};

}  // namespace ks
