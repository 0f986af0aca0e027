// Work that a client's call starts on a thread of its own, which then runs
// it with no call of the client's under way (a simple console's apartment,
// which plays its stream for as long as it lives): what that work makes the
// server keep is still the client's to pay for. The call registers the work
// under the name it gave it (the apartment's) with the client's account and
// what it was charged for it, before the work runs; the work takes both over
// on its own thread as it begins. Any thread.
#pragma once

#include <memory>
#include <string>

#include "platform/com/Ledger.h"

namespace ks::com {

class ClientWork {
 public:
  // The work named `name` is the client's of `account`; `charge` is what
  // the client was charged for it, kept until the work takes it over.
  ClientWork(std::string name, std::shared_ptr<Account> account, Charge charge);
  // The starter lets go of the work: what it was charged goes back unless
  // the work took it over. The work may still begin after (a thread that
  // was slow to start), and is the client's all the same.
  ~ClientWork();
  ClientWork(const ClientWork&) = delete;
  ClientWork& operator=(const ClientWork&) = delete;

  // The work named `name` begins on the calling thread: from now on, and
  // for the thread's life, what the thread makes the server keep outside a
  // request it serves is charged to the client (callingAccount), and the
  // charge registered with it is the caller's, to give back as the work
  // goes. None when the work is nobody's (a script its user runs).
  struct Begun {
    std::shared_ptr<Account> account;
    Charge charge;
  };
  static Begun begin(const std::string& name);

 private:
  const std::string name_;
};

}  // namespace ks::com
