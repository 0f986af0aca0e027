#include "platform/com/InprocServer.h"

#include <dlfcn.h>

#include <map>

#include "platform/com/ErrorInfo.h"
#include "platform/com/ProcessTable.h"
#include "platform/dynload/DynamicLibrary.h"
#include "platform/text/Utf.h"

namespace ks::com {
namespace {

struct Library {
  win::HMODULE module = nullptr;
  DllCanUnloadNowFn canUnloadNow = nullptr;
};

// Loaded libraries by path. The lock is held only to look up or change the
// table, never while a library's code runs.
struct LibraryTable {
  std::map<std::string, Library> libraries;
};

ProcessTable<LibraryTable>::Locked libraries() { return ProcessTable<LibraryTable>::lock(); }

HRESULT loadFailure(const std::string& path) {
  SetErrorInfo({u"com", win::utf8ToUtf16("cannot load " + path + ": " + win::lastLoadErrorText()), {}, 0});
  return CO_E_DLLNOTFOUND;
}

// The library at `path`, loaded when it is not yet.
HRESULT load(const std::string& path, win::HMODULE* module) {
  {
    auto t = libraries();
    if (auto it = t->libraries.find(path); it != t->libraries.end()) {
      *module = it->second.module;
      return S_OK;
    }
  }
  win::HMODULE m = win::LoadLibrary(path);
  if (!m) return loadFailure(path);
  auto t = libraries();
  auto [it, added] = t->libraries.emplace(path, Library{m, nullptr});
  if (!added) {
    win::FreeLibrary(m);  // another thread loaded it meanwhile
  } else {
    it->second.canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(win::GetProcAddress(m, "DllCanUnloadNow"));
  }
  *module = it->second.module;
  return S_OK;
}

}  // namespace

HRESULT getInprocClassObject(const std::string& path, REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  win::HMODULE module = nullptr;
  if (const HRESULT hr = load(path, &module); FAILED(hr)) return hr;
  auto get = reinterpret_cast<DllGetClassObjectFn>(win::GetProcAddress(module, "DllGetClassObject"));
  if (!get) {
    SetErrorInfo({u"com", win::utf8ToUtf16(path + " exports no DllGetClassObject"), {}, 0});
    return CO_E_ERRORINDLL;
  }
  return get(clsid, iid, out);
}

void CoFreeUnusedLibraries() {
  const std::map<std::string, Library> candidates = libraries()->libraries;
  for (const auto& [path, lib] : candidates) {
    if (!lib.canUnloadNow || lib.canUnloadNow() != S_OK) continue;
    {
      auto t = libraries();
      auto it = t->libraries.find(path);
      if (it == t->libraries.end() || it->second.module != lib.module) continue;
      t->libraries.erase(it);
    }
    win::FreeLibrary(lib.module);
  }
}

std::size_t loadedInprocLibraryCount() { return libraries()->libraries.size(); }

HRESULT registerInprocLibrary(const std::string& path, bool unregister) {
  win::HMODULE module = win::LoadLibrary(path);
  if (!module) return loadFailure(path);
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto fn = reinterpret_cast<DllRegisterServerFn>(win::GetProcAddress(module, entry));
  const HRESULT hr = fn ? fn() : CO_E_ERRORINDLL;
  win::FreeLibrary(module);
  return hr;
}

std::string modulePathOf(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || !info.dli_fname) return {};
  return info.dli_fname;
}

}  // namespace ks::com
