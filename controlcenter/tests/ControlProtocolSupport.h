// The control protocol's messages as a receiver sees them: every operation
// with its record class, a receiver that keeps what reaches it, and a shell
// that parses a conversation stream into it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "controlcenter/schema/ControlCenterProtocol.gen.h"
#include "controlcenter/tests/CcTestSupport.h"

namespace ks::cctest {

#define KS_CONTROL_OPS(X)                                    \
  X(InitControlConnection, InitControlConnectionRec)         \
  X(OpenChannel, OpenChannelRec)                             \
  X(ConfigureChannel, ConfigureChannelRec)                   \
  X(ScheduleComputing, ScheduleComputingRec)                 \
  X(DeviceControl, DeviceControlRec)                         \
  X(AddNetVideoExternalDriver, AddNetVideoExternalDriverRec) \
  X(OpenConfigManager, OpenConfigManagerRec)                 \
  X(OpenDebugConsoleManager, OpenDebugConsoleManagerRec)     \
  X(ControlChangeNotification, ControlChangeNotificationRec) \
  X(WriteSystemConfig, SystemConfigRec)                      \
  X(QueryBriefcase, QueryBriefcaseRec)                       \
  X(UpdateBriefcase, UpdateBriefcaseRec)                     \
  X(CFSetDefaultDir, CFSetDefaultDirRec)                     \
  X(CFPerformCheckUpdate, CFPerformCheckUpdateRec)           \
  X(InitControlCenter, InitControlCenterRec)                 \
  X(QueryDataEntry, QueryDataEntryRec)                       \
  X(DeviceInfo, DeviceInfoRec)                               \
  X(DataEntry, Com_DataEntryRec)                             \
  X(EntryHeader, Com_EntryHeaderRec)                         \
  X(UserAccess, Com_UserAccessRec)                           \
  X(ConnectionDenied, Com_ConnectionDeniedRec)               \
  X(ConfigureTemplateEngine, ConfigureTemplateEngineRec)     \
  X(CxConversation, CxConversationRec)                       \
  X(CloudCheckAlive, CloudCheckAliveRec)                     \
  X(CloudCheckAliveResult, CloudCheckAliveResultRec)         \
  X(ContentReady, ContentReadyRec)                           \
  X(SoftwareUsage, SucSoftwareUsageRec)

// Keeps every message with the operation that received it, and the shell
// events that reach it.
class Received : public ControlCenterProtocolDummy {
 public:
#define KS_KEEP_CALL(Op, Rec) \
  void Op(std::unique_ptr<Rec> r) override { calls.emplace_back(#Op, std::move(r)); }
  KS_CONTROL_OPS(KS_KEEP_CALL)
#undef KS_KEEP_CALL
  bool handleEvent(QcfShellEvent& event) override {
    events.push_back(event.type());
    return true;
  }
  std::vector<std::pair<std::string, std::unique_ptr<XtagHandler>>> calls;
  std::vector<std::int32_t> events;
};

// A shell with the control protocol bound to a receiver; text fed to it
// arrives as a conversation stream does.
class ControlRun {
 public:
  explicit ControlRun(ControlCenterProtocol& receiver)
      : proxy_(ControlCenterProtocolImpl::create(shell_.get(), &receiver, "")) {
    shell_->addProtocol(proxy_.get());
    parser_ = newQcfParser(shell_->newConversationHandler(), nullptr);
    parser_->parseText("<Conversation>");
  }
  // In pieces of `chunk` bytes (0: whole).
  void feed(const std::string& text, std::size_t chunk = 0) {
    if (chunk == 0) chunk = text.empty() ? 1 : text.size();
    for (std::size_t at = 0; at < text.size(); at += chunk) {
      ParseBuffer b;
      b.data = text.data() + at;
      b.length = static_cast<std::int32_t>(std::min(chunk, text.size() - at));
      parser_->parseStream(b);
    }
  }
  XmlShell& shell() { return *shell_; }

 private:
  std::unique_ptr<XmlShell> shell_ = newDefaultXmlShell();
  std::unique_ptr<ControlCenterProtocol> proxy_;
  std::unique_ptr<QcfParser> parser_;
};

}  // namespace ks::cctest
