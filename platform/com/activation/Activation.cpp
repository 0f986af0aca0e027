#include "platform/com/activation/Activation.h"

#include <map>
#include <memory>

#include "platform/com/InprocServer.h"
#include "platform/com/ProcessTable.h"
#include "platform/com/Registration.h"
#include "platform/com/remoting/LocalServer.h"

namespace ks::com {
namespace {

struct Published {
  CLSID clsid;
  ComPtr<IUnknown> classObject;
  DWORD context = 0;
  std::unique_ptr<remoting::ClassListener> listener;
};

// Class objects published by this process. The lock is held only to find
// or change an entry; the listener's socket belongs to the thread that
// published it, so an entry with a listener is revoked on that thread.
struct PublishedTable {
  std::map<DWORD, Published> entries;
  DWORD nextCookie = 1;
};

ProcessTable<PublishedTable>::Locked published() { return ProcessTable<PublishedTable>::lock(); }

// An in-process table entry as a class object.
class TableClassFactory final : public ComObject<IClassFactory> {
 public:
  explicit TableClassFactory(ClassFactory f) : factory_(std::move(f)) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return factory_(iid, out);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  ClassFactory factory_;
};

HRESULT findPublished(REFCLSID clsid, DWORD context, REFIID iid, void** out) {
  ComPtr<IUnknown> object;
  {
    auto t = published();
    for (const auto& [cookie, p] : t->entries)
      if (p.clsid == clsid && (p.context & context)) {
        object = p.classObject;
        break;
      }
  }
  if (!object) return REGDB_E_CLASSNOTREG;
  return object->QueryInterface(iid, out);
}

}  // namespace

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context, DWORD, DWORD* cookie) {
  if (!classObject || !cookie) return E_POINTER;
  *cookie = 0;
  Published p;
  p.clsid = clsid;
  p.classObject = ComPtr<IUnknown>(classObject);
  p.context = context;
  if (context & CLSCTX_LOCAL_SERVER) {
    ComPtr<IClassFactory> factory;
    if (FAILED(classObject->QueryInterface(IClassFactory::kIid, factory.putVoid()))) return E_NOINTERFACE;
    if (const HRESULT hr = remoting::ClassListener::start(clsid, factory, &p.listener); FAILED(hr)) return hr;
  }
  auto t = published();
  *cookie = t->nextCookie++;
  t->entries.emplace(*cookie, std::move(p));
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  Published gone;
  {
    auto t = published();
    auto it = t->entries.find(cookie);
    if (it == t->entries.end()) return E_INVALIDARG;
    gone = std::move(it->second);
    t->entries.erase(it);
  }
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID requested, DWORD context, void*, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CLSID clsid = requested;
  // An alias may name another alias; a loop of them ends here.
  for (int hops = 0; hops < 8; ++hops) {
    if (const HRESULT hr = findPublished(clsid, context, iid, out); hr != REGDB_E_CLASSNOTREG) return hr;
    if (context & CLSCTX_INPROC_SERVER) {
      if (std::optional<ClassFactory> f = findRegisteredClass(clsid))
        return makeObject<IClassFactory, TableClassFactory>(std::move(*f))->QueryInterface(iid, out);
    }
    CLSID alias;
    if (CoGetTreatAsClass(clsid, &alias) == S_OK && alias != clsid) {
      clsid = alias;
      continue;
    }
    if (context & CLSCTX_INPROC_SERVER)
      if (std::optional<std::string> path = registeredServer(clsid, ServerKind::InprocServer32))
        return getInprocClassObject(*path, clsid, iid, out);
    // A server that listens is used even when it is not registered; the
    // registration is needed only to start one.
    if (context & CLSCTX_LOCAL_SERVER) return remoting::getLocalServerClassObject(clsid, iid, out);
    return REGDB_E_CLASSNOTREG;
  }
  return REGDB_E_CLASSNOTREG;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (context & CLSCTX_INPROC_SERVER)
    if (std::optional<ClassFactory> f = findRegisteredClass(clsid)) return (*f)(iid, out);
  ComPtr<IClassFactory> factory;
  if (const HRESULT hr = CoGetClassObject(clsid, context, nullptr, IClassFactory::kIid, factory.putVoid()); FAILED(hr))
    return hr;
  return factory->CreateInstance(nullptr, iid, out);
}

}  // namespace ks::com
