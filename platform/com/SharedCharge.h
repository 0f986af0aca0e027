// A charge that work on other threads follows (Ledger.h): a player's
// pictures, which its decoder may make on a worker thread while the player
// itself lives on the thread that serves its page. Any thread resizes it;
// once a resize is refused, or its owner closed it, it takes nothing more
// and answers every resize with the same words, so the work that follows
// it stops wherever it runs. What it holds goes back when the last of
// those sharing it lets it go, which is when what it paid for is gone.
// Shared (std::shared_ptr); any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/com/Ledger.h"

namespace ks::com {

class SharedCharge {
 public:
  // Charges `account`; null: nobody pays, and every resize is taken (a
  // program's own work, a script its user runs).
  explicit SharedCharge(std::shared_ptr<Account> account) : account_(std::move(account)) {}
  SharedCharge(const SharedCharge&) = delete;
  SharedCharge& operator=(const SharedCharge&) = delete;

  // As Charge::resize, from any thread; after a refusal or a close, why
  // it was refused or closed.
  std::string resize(const Cost& to, std::string_view what);
  // What it paid for is let go of by its owner (a player closed): nothing
  // more is taken, for `why`. What it holds stays until it goes.
  void close(std::string why);
  // Why it takes nothing more; empty while it does.
  std::string refusal() const;
  Cost cost() const;

 private:
  const std::shared_ptr<Account> account_;
  mutable std::mutex mutex_;
  Charge charge_;
  bool charging_ = false;
  std::string refused_;
};

}  // namespace ks::com
