#include "platform/com/ClientWork.h"

#include <map>
#include <mutex>

namespace ks::com {
namespace {

struct Works {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<Account>> accounts;
};

Works& works() {
  // Never destroyed: work may end while the program exits.
  static Works* w = new Works;
  return *w;
}

}  // namespace

ClientWork::ClientWork(std::string name, std::shared_ptr<Account> account) : name_(std::move(name)) {
  Works& w = works();
  std::lock_guard lock(w.mutex);
  w.accounts[name_] = account;
}

ClientWork::~ClientWork() {
  Works& w = works();
  std::lock_guard lock(w.mutex);
  w.accounts.erase(name_);
}

std::shared_ptr<Account> ClientWork::accountOf(const std::string& name) {
  Works& w = works();
  std::lock_guard lock(w.mutex);
  const auto it = w.accounts.find(name);
  return it == w.accounts.end() ? nullptr : it->second.lock();
}

}  // namespace ks::com
