#include "platform/com/InprocServer.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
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

// The path with every link, "." and ".." resolved; empty when the file is
// not there.
std::string absolutePath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return {};
  std::string out(resolved);
  std::free(resolved);
  return out;
}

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
  // A library registers the path it was loaded by: it must hold from any
  // folder, not only from the one the registration ran in.
  const std::string absolute = absolutePath(path);
  win::HMODULE module = win::LoadLibrary(absolute.empty() ? path : absolute);
  if (!module) return loadFailure(path);
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto fn = reinterpret_cast<DllRegisterServerFn>(win::GetProcAddress(module, entry));
  const HRESULT hr = fn ? fn() : CO_E_ERRORINDLL;
  win::FreeLibrary(module);
  return hr;
}

std::string modulePathOf(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return {};
  // The program itself has no name in the loader's list, only the argv[0]
  // it was started by, which may be relative or a bare name found on PATH.
  const bool program = !map || !map->l_name || !*map->l_name;
  const std::string loaded = program ? std::string("/proc/self/exe") : std::string(map->l_name);
  const std::string absolute = absolutePath(loaded);
  if (!absolute.empty()) return absolute;
  return info.dli_fname ? std::string(info.dli_fname) : std::string();
}

}  // namespace ks::com
