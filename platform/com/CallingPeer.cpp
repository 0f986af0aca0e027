#include "platform/com/CallingPeer.h"

namespace ks::com {
namespace {

thread_local const std::string* servedPeer = nullptr;

}  // namespace

const std::string& callingPeer() {
  static const std::string none;
  return servedPeer ? *servedPeer : none;
}

ServingPeer::ServingPeer(const std::string& peer) : previous_(servedPeer) { servedPeer = &peer; }

ServingPeer::~ServingPeer() { servedPeer = previous_; }

}  // namespace ks::com
