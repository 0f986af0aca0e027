#include "platform/com/CallingPeer.h"

#include "platform/com/Ledger.h"

namespace ks::com {
namespace {

thread_local const std::string* servedPeer = nullptr;
thread_local const std::shared_ptr<Account>* servedAccount = nullptr;

}  // namespace

const std::string& callingPeer() {
  static const std::string none;
  return servedPeer ? *servedPeer : none;
}

const std::shared_ptr<Account>& callingAccount() { return servedAccount ? *servedAccount : Account::process(); }

ServingPeer::ServingPeer(const std::string& peer, const std::shared_ptr<Account>* account)
    : previous_(servedPeer), previousAccount_(servedAccount) {
  servedPeer = &peer;
  servedAccount = account;
}

ServingPeer::~ServingPeer() {
  servedPeer = previous_;
  servedAccount = previousAccount_;
}

}  // namespace ks::com
