/*
 * Finds or creates the calling thread's shared socket state in that thread's attribute map, lends
 * its receive buffer to one borrower at a time, and destroys leftover sockets at teardown.
 */
#include "qcfloader/socket/Ldr_ThreadBuffers.h"

#include <vector>

#include "kscore/base/ProcessContext.h"
#include "qcfloader/socket/Ldr_InternalSocket.h"

namespace ks {

Ldr_ThreadSpecific& Ldr_ThreadSpecific::current() {
  static constexpr const char kName[] = "Ldr_ThreadSpecific";
  VariantAttributeMap& attributes = currentThreadContext().attributes();
  if (Ldr_ThreadSpecific* t = attributes.findObject<Ldr_ThreadSpecific>(kName)) return *t;
  auto created = std::make_unique<Ldr_ThreadSpecific>();
  Ldr_ThreadSpecific* raw = created.get();
  attributes.replace(kName, std::make_unique<VariantAttributeT<Ldr_ThreadSpecific>>(std::move(created)));
  return *raw;
}

Ldr_ThreadSpecific::Ldr_ThreadSpecific() : receiveBuffer(kReceiveBufferSize, '\0') {}

Ldr_ThreadSpecific::~Ldr_ThreadSpecific() {
  // Works on a copy, because a socket that takes itself out of sockets_ while being destroyed
  // would invalidate the iterator.
  std::vector<Ldr_InternalSocket*> left(sockets_.begin(), sockets_.end());
  for (Ldr_InternalSocket* s : left) s->destroyNow();
}

char* Ldr_ThreadSpecific::borrowReceiveBuffer() {
  if (receiving_) return nullptr;
  receiving_ = true;
  return receiveBuffer.data();
}

}  // namespace ks
