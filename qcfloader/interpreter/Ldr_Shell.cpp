/*
 * Each named shell pairs a settings record with the XmlShell built from it, and the configuration
 * tags act on that XmlShell. Control enters through init, which creates the shell and delivers the
 * body's tags back to this object; configure later replays further tags the same way. Endpoint
 * lookup and fragment execution are passed to the control endpoint.
 */
#include "qcfloader/interpreter/Ldr_Shell.h"

#include "kscore/conversation/ConversationRecorder.h"
#include "kscore/services/LocalShell.h"
#include "qcfloader/interpreter/QcfLoaderCtrl.h"

namespace ks {

Ldr_Shell::Ldr_Shell(std::unique_ptr<OpenShellRec> config, QcfLoaderCtrl& ctrl)
    : config_(std::move(config)), ctrl_(ctrl) {}

Ldr_Shell::~Ldr_Shell() {
  shell_.reset();
  config_.reset();
}

void Ldr_Shell::init() {
  // Cloned, so the record that config() exposes keeps its own CreateShell.
  std::unique_ptr<CreateShellRec> settings =
      config_->CreateShell ? config_->CreateShell->clone() : std::unique_ptr<CreateShellRec>(newCreateShellRec());
  // Must precede the body, since its handlers dereference shell_.
  shell_ = newXmlShell(std::move(settings));
  if (auto* body = config_->Body.get()) body->deliverAllTo(*this);
}

void Ldr_Shell::SetRecording(std::unique_ptr<SetRecordingRec> rec) {
  QcfConnection& conn = shell_->connection();
  conn.setRecorder(newConversationRecorder(std::move(rec)));
}

void Ldr_Shell::QcfConnectionConfig(std::unique_ptr<QcfConnectionConfigRec> rec) {
  std::unique_ptr<QcfConnection> replaced = shell_->connect(newQcfLocalConnection(std::move(rec)));
  replaced.reset();
}

void Ldr_Shell::Connect(std::unique_ptr<SS_ConnectRec> rec) {
  KS_CHECK(rec->EndpointPart, "EndpointPart");
  QcfEndpoint& ep = ctrl_.resolveEndpoint(*rec->EndpointPart);
  ep.shellConnect(*shell_, rec->Prefix);
}

void Ldr_Shell::configure(std::unique_ptr<ConfigureShellRec> rec) {
  if (auto* body = rec->Body.get()) body->deliverAllTo(*this);
}

void Ldr_Shell::executeFragment(const std::string& text, const XtagInfo& origin) {
  ctrl_.executeFragment(text, origin, shell_.get());
}

}  // namespace ks
