/*
 * Records each finished child, null ones excepted, before passing it on, since the move gives its
 * ownership away.
 */
#include "testpeer/recorder/TranscribingRootHandler.h"

#include "testpeer/recorder/Transcript.h"

namespace ks::peer {

std::unique_ptr<XtagHandler> TranscribingRootHandler::endChild(ParseContext& ctx, std::unique_ptr<XtagHandler> child) {
  if (child) transcript_.record(connection_, *child);
  return RootXtagHandlerBase::endChild(ctx, std::move(child));
}

}  // namespace ks::peer
