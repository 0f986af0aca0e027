// The root handler a session registers for its protocol: parses the
// protocol's tags into records like the generated one, and writes each
// finished top-level element to the transcript before it is dispatched.
// Owned by the shell; used on the recorder's thread.
#pragma once

#include "kscore/records/RootXtagHandlerBase.h"

namespace ks::peer {

class Transcript;

class TranscribingRootHandler final : public RootXtagHandlerBase {
 public:
  TranscribingRootHandler(QcfProtocolBase* protocol, XtagSchemaGetter tagSchema, Transcript& transcript,
                          int connection)
      : RootXtagHandlerBase(protocol, tagSchema), transcript_(transcript), connection_(connection) {}

  std::unique_ptr<XtagHandler> endChild(ParseContext& ctx, std::unique_ptr<XtagHandler> child) override;

 private:
  Transcript& transcript_;
  int connection_;
};

}  // namespace ks::peer
