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

std::string guidText(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

std::string hresultText(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", static_cast<std::uint32_t>(hr));
  return buf;
}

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

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID iid, void** out) {
  if (!out) return win::E_POINTER;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  ClassFactory factory;
  {
    ClassTable& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.classes.find(clsid);
    if (it == t.classes.end()) return REGDB_E_CLASSNOTREG;
    factory = it->second;
  }
  return factory(iid, out);
}

}  // namespace ks::com
