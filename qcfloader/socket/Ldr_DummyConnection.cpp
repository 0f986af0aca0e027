/*
 * Takes the place of a socket's connection: a recorder is destroyed on arrival, and the composer,
 * made on first use, writes back into this object, which discards it.
 */
#include "qcfloader/socket/Ldr_DummyConnection.h"

#include "kscore/conversation/ConversationRecorder.h"
#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/conversation/QcfComposerImpl.h"

namespace ks {

Ldr_DummyConnection::Ldr_DummyConnection() = default;
Ldr_DummyConnection::~Ldr_DummyConnection() = default;

void Ldr_DummyConnection::setRecorder(std::unique_ptr<ConversationRecorder> recorder) { recorder.reset(); }

QcfComposer& Ldr_DummyConnection::composer() {
  if (!composer_) composer_ = newQcfComposer(newQcfComposerConfigRec(), this);
  return *composer_;
}

}  // namespace ks
