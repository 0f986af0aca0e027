// A named shell of the loader ("LdrShl:" + Name in the loader's table, which
// owns it): an XmlShell with its settings, configured through the shell
// configuration tags (SetRecording, QcfConnectionConfig, Connect). Used on
// its loader's apartment thread.
//
// Deleting or replacing a shell is safe for the endpoints bound to it: their
// sending proxies hold the shell through its lifetime token, so a later send
// fails with "conn.get() && \"Not connected yet\"" instead of reaching freed
// memory.
#pragma once

#include <memory>
#include <string>

#include "kscore/protocols/XmlShell.h"
#include "qcfloader/protocols/LoaderRecords.gen.h"

namespace ks {

class QcfLoaderCtrl;

class Ldr_Shell final : public ShellConfigProtocol {
 public:
  // `ctrl` (not owned) resolves the endpoints that Connect names; it is the
  // control endpoint that created the shell.
  Ldr_Shell(std::unique_ptr<OpenShellRec> config, QcfLoaderCtrl& ctrl);
  ~Ldr_Shell() override;

  // Creates the XmlShell from the settings, then applies the configuration
  // body in document order. Once, after construction.
  void init();

  // SetRecording: records on the current connection; raises "Not connected yet" without one.
  void SetRecording(std::unique_ptr<SetRecordingRec> rec) override;
  // QcfConnectionConfig: installs a local connection, deleting the one it replaces.
  void QcfConnectionConfig(std::unique_ptr<QcfConnectionConfigRec> rec) override;
  // Connect: binds the named endpoint to this shell with the record's Prefix.
  void Connect(std::unique_ptr<SS_ConnectRec> rec) override;
  // Applies the record's configuration body, in document order.
  void configure(std::unique_ptr<ConfigureShellRec> rec);

  void setConnectionConfig(std::unique_ptr<QcfConnectionConfigRec> rec) { QcfConnectionConfig(std::move(rec)); }
  void connect(std::unique_ptr<SS_ConnectRec> rec) { Connect(std::move(rec)); }
  // Runs loader-language text on this shell in the creating control's scope.
  void executeFragment(const std::string& text, const XtagInfo& origin);

  XmlShell& shell() const { return *shell_; }
  const OpenShellRec& config() const { return *config_; }

 private:
  std::unique_ptr<OpenShellRec> config_;
  QcfLoaderCtrl& ctrl_;
  std::unique_ptr<XmlShell> shell_;
};

}  // namespace ks
