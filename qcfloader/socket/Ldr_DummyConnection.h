// The placeholder connection of a shell whose socket is not connected:
// everything written to it is accepted and dropped. Owned by the shell it is
// installed on; used on that shell's thread.
#pragma once

#include <memory>

#include "kscore/markup/QcfComposer.h"
#include "kscore/protocols/XmlShell.h"

namespace ks {

class Ldr_DummyConnection final : public QcfConnection, public QcfComposerCallback {
 public:
  Ldr_DummyConnection();
  ~Ldr_DummyConnection() override;

  void setShell(XmlShell* /*shell*/) override {}
  // Nothing is ever sent, so there is nothing to record.
  void setRecorder(std::unique_ptr<ConversationRecorder> recorder) override;
  QcfComposer& composer() override;

  void write(const char* /*data*/, std::size_t /*length*/) override {}
  void flush() override {}

 private:
  std::unique_ptr<QcfComposer> composer_;
};

}  // namespace ks
