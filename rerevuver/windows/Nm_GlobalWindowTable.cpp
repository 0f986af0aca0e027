/*
 * Keeps one process-wide map from name to window handle; both functions hold StaticInitGuard for
 * their whole body, which covers the map's first construction as well as the access.
 */
#include "rerevuver/windows/Nm_GlobalWindowTable.h"

#include <map>

#include "kscore/base/KsMutex.h"

namespace ks {
namespace {

struct StaticInitGuard {
  StaticInitGuard() { lockStaticInit(); }
  ~StaticInitGuard() { unlockStaticInit(); }
};

// Takes no lock itself: call it with a StaticInitGuard held.
std::map<std::string, win::HWND>& globalWindowTable() {
  static std::map<std::string, win::HWND> table;
  return table;
}

}  // namespace

void setGlobalWindow(const std::string& name, win::HWND hwnd) {
  StaticInitGuard lock;
  globalWindowTable()[name] = hwnd;
}

win::HWND globalWindow(const std::string& name) {
  StaticInitGuard lock;
  auto it = globalWindowTable().find(name);
  return it == globalWindowTable().end() ? 0 : it->second;
}

}  // namespace ks
