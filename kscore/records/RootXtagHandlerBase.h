// Base of every protocol's root handler: one dispatch level (the tag table),
// refilled for every element with the protocol's delegate for its name.
// Owned by the shell or parser that routes into the protocol; its thread.
#pragma once

#include <memory>

#include "kscore/records/XtagHandler.h"
#include "kscore/records/attributes/XtagAttrDef.h"

namespace ks {

class QcfProtocolBase;

class RootXtagHandlerBase : public XtagHandler {
 public:
  RootXtagHandlerBase(QcfProtocolBase* protocol, XtagSchemaGetter tagSchema)
      : protocol_(protocol), tagSchema_(tagSchema) {}
  ~RootXtagHandlerBase() override;

  XtagSchema* schema() const override { return tagSchema_(); }
  DispatchEntry* dispatchEntries(ParseContext& ctx) override;
  virtual QcfProtocolBase* protocol() const { return protocol_; }

 private:
  QcfProtocolBase* protocol_;
  XtagSchemaGetter tagSchema_;
  std::unique_ptr<DispatchEntry[]> dispatch_;
  int size_ = 0;
};

}  // namespace ks
