/*
 * Resolves a library name first against a process-wide table of registered modules and then
 * through dlopen, and returns a heap-allocated handle that GetProcAddress searches and FreeLibrary
 * deletes. A handle to a registered module carries its own copy of the entries, so lookups through
 * it take no lock. A failed load or a missing entry point leaves a text in a per-thread string
 * beside the last error number.
 */
#include "platform/dynload/DynamicLibrary.h"

#include <dlfcn.h>
#include <strings.h>

#include <map>
#include <memory>
#include <mutex>

namespace ks::win {

// A handle is either a copy of an in-process module's entries or a dlopen
// handle; the registry's lock guards only the table of registered modules.
struct ModuleHandle {
  // Non-null marks a dlopen handle; entries then stays empty.
  void* shared = nullptr;
  ModuleEntries entries;
};

namespace {

// Makes "Mfplat.dll" and "MFPLAT.DLL" the same key.
struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const { return ::strcasecmp(a.c_str(), b.c_str()) < 0; }
};

struct InProcessModules {
  std::mutex mutex;
  std::map<std::string, ModuleEntries, NoCase> modules;
};

InProcessModules& inProcess() {
  // Never deleted, so static destructors can still use the table at exit.
  static InProcessModules* m = new InProcessModules;
  return *m;
}

thread_local std::string tLoadError;

}  // namespace

HMODULE LoadLibrary(const std::string& name) {
  {
    InProcessModules& m = inProcess();
    std::lock_guard lock(m.mutex);
    auto it = m.modules.find(name);
    if (it != m.modules.end()) {
      auto handle = std::make_unique<ModuleHandle>();
      handle->entries = it->second;
      return handle.release();
    }
  }
  if (name.empty()) {
    tLoadError = "empty library name";
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // RTLD_NOW reports unresolved functions here rather than at their first call.
  void* shared = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!shared) {
    const char* why = ::dlerror();
    tLoadError = why ? why : "";
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  auto handle = std::make_unique<ModuleHandle>();
  handle->shared = shared;
  return handle.release();
}

void* GetProcAddress(HMODULE module, const char* name) {
  if (!module || !name) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (module->shared) {
    ::dlerror();
    // The dlerror call before this drops any older text, so the one read below belongs to this
    // lookup.
    void* p = ::dlsym(module->shared, name);
    if (!p) {
      const char* why = ::dlerror();
      tLoadError = why ? why : "";
      SetLastError(ERROR_PROC_NOT_FOUND);
    }
    return p;
  }
  // Names match by exact case here, and the first of two equal names wins.
  for (const auto& [entry, address] : module->entries)
    if (entry == name) return address;
  tLoadError = std::string("no entry point ") + name;
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
  if (!module) return 0;
  std::unique_ptr<ModuleHandle> owned(module);
  if (owned->shared) ::dlclose(owned->shared);
  return 1;
}

std::string lastLoadErrorText() { return tLoadError; }

void registerInProcessModule(const std::string& name, ModuleEntries entries) {
  InProcessModules& m = inProcess();
  std::lock_guard lock(m.mutex);
  m.modules[name] = std::move(entries);
}

bool unregisterInProcessModule(const std::string& name) {
  InProcessModules& m = inProcess();
  std::lock_guard lock(m.mutex);
  return m.modules.erase(name) > 0;
}

}  // namespace ks::win
