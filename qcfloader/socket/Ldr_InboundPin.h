// The bindings of one inbound pin name: which loader shells serve logins for
// the pin, in BindInbound order, and which of them a connection holds now.
// Owned by the socket server ("InboundPin:" + pin name); used on its thread.
#pragma once

#include <memory>

#include "kscore/base/OwnerContainer.h"
#include "qcfloader/protocols/SocketRecords.gen.h"

namespace ks {

class Ldr_Binding {
 public:
  explicit Ldr_Binding(std::unique_ptr<SS_BindInboundRec> record) : record_(std::move(record)) {}
  const SS_BindInboundRec& record() const { return *record_; }
  // Set while a connection is bound to the binding's shell.
  bool busy = false;

 private:
  std::unique_ptr<SS_BindInboundRec> record_;
};

class Ldr_InboundPin {
 public:
  void append(std::unique_ptr<Ldr_Binding> binding) { bindings_.append(std::move(binding)); }
  // The first binding no connection holds, or null.
  Ldr_Binding* firstFree() const {
    for (Ldr_Binding* b : bindings_)
      if (b && !b->busy) return b;
    return nullptr;
  }
  const OwnerContainerT<Ldr_Binding>& bindings() const { return bindings_; }

 private:
  OwnerContainerT<Ldr_Binding> bindings_;
};

}  // namespace ks
