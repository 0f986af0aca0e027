/*
 * Keeps an event's attributes in a map that set and get touch only under the event's own lock.
 * newSystemEvent takes the first reference, installs that lock through init and stores "event.id"
 * before it hands the event out, so callers never meet one without its lock.
 */
#include "kscore/base/SystemEvent.h"

#include <map>

#include "kscore/base/KsMutex.h"

namespace ks {
namespace {

class SystemEventImpl final : public SystemEvent {
 public:
  void init() override { setLock(newMutex()); }
  void set(const std::string& name, const std::string& value) override {
    KsMutexGuard guard(lock());
    values_[name] = value;
  }
  bool get(const std::string& name, std::string& value) const override {
    KsMutexGuard guard(lock());
    auto it = values_.find(name);
    if (it == values_.end()) return false;
    // Copied while the lock is held, since a later set may overwrite the stored string.
    value = it->second;
    return true;
  }

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace

SystemEventRef newSystemEvent(const std::string& id) {
  SystemEventRef event(new SystemEventImpl);
  event->init();
  event->set("event.id", id);
  return event;
}

}  // namespace ks
