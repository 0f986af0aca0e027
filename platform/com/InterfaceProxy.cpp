#include "platform/com/InterfaceProxy.h"

#include <map>
#include <mutex>

namespace ks::com {
namespace {

struct ProxyTable {
  std::mutex mutex;
  std::map<IID, InterfaceProxyFactory> factories;
};

ProxyTable& proxyTable() {
  static ProxyTable* t = new ProxyTable;  // asked by exit-time releases too
  return *t;
}

}  // namespace

void registerInterfaceProxy(REFIID iid, InterfaceProxyFactory factory) {
  ProxyTable& t = proxyTable();
  std::lock_guard lock(t.mutex);
  t.factories[iid] = factory;
}

void revokeInterfaceProxy(REFIID iid, InterfaceProxyFactory factory) {
  ProxyTable& t = proxyTable();
  std::lock_guard lock(t.mutex);
  if (auto it = t.factories.find(iid); it != t.factories.end() && it->second == factory) t.factories.erase(it);
}

std::optional<InterfaceProxyFactory> findInterfaceProxy(REFIID iid) {
  ProxyTable& t = proxyTable();
  std::lock_guard lock(t.mutex);
  auto it = t.factories.find(iid);
  if (it == t.factories.end()) return std::nullopt;
  return it->second;
}

}  // namespace ks::com
