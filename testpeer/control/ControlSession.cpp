#include "testpeer/recorder/RecorderSession.h"

namespace ks::peer {
namespace {

class ControlSession final : public RecorderSession {
 public:
  void tick(Clock::time_point) override {}
};

}  // namespace

std::unique_ptr<RecorderSession> newControlSession(RecorderServer&, XmlShell&, int) {
  return std::make_unique<ControlSession>();
}

}  // namespace ks::peer
