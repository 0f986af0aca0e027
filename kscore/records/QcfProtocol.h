// The base of every generated protocol interface. A protocol object is called
// on the thread of the apartment that owns it; it takes no lock.
#pragma once

#include <memory>
#include <string>

#include "kscore/base/AssertionException.h"
#include "kscore/records/ParseFrame.h"
#include "kscore/records/XtagHandler.h"

namespace ks {

class QcfShellEvent;

class QcfProtocolBase {
 public:
  virtual ~QcfProtocolBase() = default;
  // A handler that parses the protocol's tags as top-level elements.
  virtual std::unique_ptr<XtagHandler> createRootXtagHandler();
  virtual bool handleEvent(QcfShellEvent& event);
  // Puts this protocol (useDelegate false) or its delegate for the frame's
  // element name into entries[count], then counts it.
  virtual void collectDispatchTarget(ParseFrame& frame, DispatchEntry* entries, int& count,
                                     bool useDelegate) = 0;
};

// The common forwarding body of every generated tag operation: the record
// goes, ownership included, to the same operation of the delegate for its
// tag. A failing delegate deletes the record on the way out.
template <typename P, typename R>
void forwardToDelegate(P* self, std::unique_ptr<R> rec, void (P::*op)(std::unique_ptr<R>)) {
  if (!rec) return;
  P* target = self->delegate(rec->tag());
  (target->*op)(std::move(rec));
}

// The common body of collectDispatchTarget in every generated interface.
template <typename P>
void collectProtocolTarget(P* self, ParseFrame& frame, DispatchEntry* entries, int& count, bool useDelegate) {
  entries[count].target = useDelegate ? static_cast<QcfProtocolBase*>(self->delegate(frame.tag)) : self;
  ++count;
}

}  // namespace ks
