#include "testpeer/recorder/RecorderSession.h"

namespace ks::peer {
namespace {

class MediaSession final : public RecorderSession {
 public:
  void tick(Clock::time_point) override {}
};

}  // namespace

std::unique_ptr<RecorderSession> newMediaSession(RecorderServer&, XmlShell&, int) {
  return std::make_unique<MediaSession>();
}

}  // namespace ks::peer
