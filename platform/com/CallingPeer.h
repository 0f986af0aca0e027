// Who made the request this thread is serving: the process at the other
// end of a local server's connection, so that what a server object logs
// about its client (what went with it) names that client, and what the
// request makes the server keep is charged to that client's account
// (Ledger.h). Per thread.
#pragma once

#include <memory>
#include <string>

namespace ks::com {

class Account;

// "client 4242 (tavrel-cli)" while a request of that client is served on
// this thread, or while the thread works for it; empty when the caller is
// in this process.
const std::string& callingPeer();
// The account of the client whose request this thread serves, or for whom
// it works; the process's own when the caller is in this process.
const std::shared_ptr<Account>& callingAccount();
// The calling thread works for the client of `account` from now on, for
// the rest of its life, outside the requests it serves (ClientWork.h).
void workForClient(std::shared_ptr<Account> account);

// Names `peer` (and its `account`, when it has one) as the caller for the
// life of the object; requests served inside another's wait nest, and the
// outer caller is named again after.
class ServingPeer {
 public:
  explicit ServingPeer(const std::string& peer, const std::shared_ptr<Account>* account = nullptr);
  ~ServingPeer();
  ServingPeer(const ServingPeer&) = delete;
  ServingPeer& operator=(const ServingPeer&) = delete;

 private:
  const std::string* previous_;
  const std::shared_ptr<Account>* previousAccount_;
};

}  // namespace ks::com
