#include "platform/com/Com.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace ks::com {
namespace {

// The class table: one lock, held only to copy a factory out, so that a
// factory may create other classes.
struct ClassTable {
  std::mutex mutex;
  std::map<CLSID, ClassFactory> classes;
};

ClassTable& table() {
  static ClassTable* t = new ClassTable;  // used by exit-time releases too
  return *t;
}

thread_local int tInitCount = 0;

}  // namespace

HRESULT CoInitialize(void*) { return ++tInitCount == 1 ? win::S_OK : win::S_FALSE; }

void CoUninitialize() {
  if (tInitCount > 0) --tInitCount;
}

int coInitializeCount() { return tInitCount; }

void registerClass(REFCLSID clsid, ClassFactory factory) {
  ClassTable& t = table();
  std::lock_guard lock(t.mutex);
  t.classes[clsid] = std::move(factory);
}

bool revokeClass(REFCLSID clsid) {
  ClassTable& t = table();
  std::lock_guard lock(t.mutex);
  return t.classes.erase(clsid) > 0;
}

bool isClassRegistered(REFCLSID clsid) {
  ClassTable& t = table();
  std::lock_guard lock(t.mutex);
  return t.classes.count(clsid) > 0;
}

std::optional<ClassFactory> findRegisteredClass(REFCLSID clsid) {
  ClassTable& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.classes.find(clsid);
  if (it == t.classes.end()) return std::nullopt;
  return it->second;
}

}  // namespace ks::com
