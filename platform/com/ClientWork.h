// Work that a client's call starts on a thread of its own, which runs it
// without any call of the client (a simple console's apartment, which
// plays its stream for as long as it lives): what that work makes the
// server keep is still the client's to pay for. The work is found by the
// name its starter gave it (the apartment's), registered before it runs.
// Any thread.
#pragma once

#include <memory>
#include <string>

namespace ks::com {

class Account;

class ClientWork {
 public:
  // The work named `name` is the client's of `account` while this lives.
  ClientWork(std::string name, std::shared_ptr<Account> account);
  ~ClientWork();
  ClientWork(const ClientWork&) = delete;
  ClientWork& operator=(const ClientWork&) = delete;

  // Whose the work named `name` is; null when nobody's (a script its user
  // runs).
  static std::shared_ptr<Account> accountOf(const std::string& name);

 private:
  const std::string name_;
};

}  // namespace ks::com
