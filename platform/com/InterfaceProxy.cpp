/*
 * Maps interface IDs to wrapper factories in one process-wide table, locked for each access.
 */
#include "platform/com/InterfaceProxy.h"

#include <map>

#include "platform/com/ProcessTable.h"

namespace ks::com {
namespace {

struct ProxyTable {
  std::map<IID, InterfaceProxyFactory> factories;
};

ProcessTable<ProxyTable>::Locked proxyTable() { return ProcessTable<ProxyTable>::lock(); }

}  // namespace

// The temporary holds the lock until the assignment ends.
void registerInterfaceProxy(REFIID iid, InterfaceProxyFactory factory) { proxyTable()->factories[iid] = factory; }

void revokeInterfaceProxy(REFIID iid, InterfaceProxyFactory factory) {
  auto t = proxyTable();
  // If B has replaced A under this IID, revoking A changes nothing.
  if (auto it = t->factories.find(iid); it != t->factories.end() && it->second == factory) t->factories.erase(it);
}

std::optional<InterfaceProxyFactory> findInterfaceProxy(REFIID iid) {
  auto t = proxyTable();
  auto it = t->factories.find(iid);
  if (it == t->factories.end()) return std::nullopt;
  // A copy, usable after the lock is released.
  return it->second;
}

}  // namespace ks::com
