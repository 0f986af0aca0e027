#include "platform/com/Com.h"

#include <map>

#include "platform/com/ProcessTable.h"

namespace ks::com {
namespace {

// The class table: its lock is held only to copy a factory out, so that a
// factory may create other classes.
struct ClassTable {
  std::map<CLSID, ClassFactory> classes;
};

ProcessTable<ClassTable>::Locked classTable() { return ProcessTable<ClassTable>::lock(); }

thread_local int tInitCount = 0;

}  // namespace

HRESULT CoInitialize(void*) { return ++tInitCount == 1 ? win::S_OK : win::S_FALSE; }

void CoUninitialize() {
  if (tInitCount > 0) --tInitCount;
}

int coInitializeCount() { return tInitCount; }

void registerClass(REFCLSID clsid, ClassFactory factory) { classTable()->classes[clsid] = std::move(factory); }

bool revokeClass(REFCLSID clsid) { return classTable()->classes.erase(clsid) > 0; }

bool isClassRegistered(REFCLSID clsid) { return classTable()->classes.count(clsid) > 0; }

std::optional<ClassFactory> findRegisteredClass(REFCLSID clsid) {
  auto t = classTable();
  auto it = t->classes.find(clsid);
  if (it == t->classes.end()) return std::nullopt;
  return it->second;
}

}  // namespace ks::com
