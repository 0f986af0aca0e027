#include "platform/com/ClientWork.h"

#include <map>
#include <mutex>

#include "platform/com/CallingPeer.h"

namespace ks::com {
namespace {

struct Work {
  std::weak_ptr<Account> account;
  Charge charge;
};

// Works registered and not yet begun. One whose starter let it go stays for
// a late beginning while its client is connected; past kWorksKept those of
// clients gone are forgotten.
constexpr std::size_t kWorksKept = 1024;

struct Works {
  std::mutex mutex;
  std::map<std::string, Work> waiting;
};

Works& works() {
  // Never destroyed: work may end while the program exits.
  static Works* w = new Works;
  return *w;
}

}  // namespace

ClientWork::ClientWork(std::string name, std::shared_ptr<Account> account, Charge charge) : name_(std::move(name)) {
  Works& w = works();
  std::lock_guard lock(w.mutex);
  if (w.waiting.size() > kWorksKept)
    std::erase_if(w.waiting, [](const auto& e) { return e.second.account.expired(); });
  w.waiting[name_] = Work{account, std::move(charge)};
}

ClientWork::~ClientWork() {
  Charge given;
  Works& w = works();
  std::lock_guard lock(w.mutex);
  if (const auto it = w.waiting.find(name_); it != w.waiting.end()) given = std::move(it->second.charge);
}

ClientWork::Begun ClientWork::begin(const std::string& name) {
  Begun begun;
  {
    Works& w = works();
    std::lock_guard lock(w.mutex);
    const auto it = w.waiting.find(name);
    if (it == w.waiting.end()) return begun;
    begun.account = it->second.account.lock();
    begun.charge = std::move(it->second.charge);
    w.waiting.erase(it);
  }
  if (begun.account) workForClient(begun.account);
  return begun;
}

}  // namespace ks::com
