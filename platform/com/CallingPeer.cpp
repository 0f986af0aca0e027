/*
 * Answers whom the current thread acts for from two thread-local layers. ServingPeer scopes set
 * the upper one for a request, and workForClient sets the one beneath. With neither, the name is
 * empty and the account the process's.
 */
#include "platform/com/CallingPeer.h"

#include "platform/com/Ledger.h"

namespace ks::com {
namespace {

// Borrowed: what these point to must outlive the ServingPeer that set them.
thread_local const std::string* servedPeer = nullptr;
thread_local const std::shared_ptr<Account>* servedAccount = nullptr;
// The client the thread works for, outside requests it serves.
thread_local std::shared_ptr<Account> workingFor;

}  // namespace

const std::string& callingPeer() {
  static const std::string none;
  if (servedPeer) return *servedPeer;
  return workingFor ? workingFor->client() : none;
}

const std::shared_ptr<Account>& callingAccount() {
  if (servedAccount) return *servedAccount;
  return workingFor ? workingFor : Account::process();
}

void workForClient(std::shared_ptr<Account> account) { workingFor = std::move(account); }

ServingPeer::ServingPeer(const std::string& peer, const std::shared_ptr<Account>* account)
    : previous_(servedPeer), previousAccount_(servedAccount) {
  servedPeer = &peer;
  // Null here hides an outer scope's account too.
  servedAccount = account;
}

ServingPeer::~ServingPeer() {
  servedPeer = previous_;
  servedAccount = previousAccount_;
}

}  // namespace ks::com
