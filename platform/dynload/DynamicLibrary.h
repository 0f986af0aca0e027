// Libraries loaded at run time by name or full path, and their entry points
// by name. Two kinds of module answer: in-process modules that a stand-in
// component registered under a system library's name ("Mfplat.dll"), and
// shared objects opened with dlopen. Failures set the calling thread's last
// error: ERROR_MOD_NOT_FOUND when nothing can be loaded, ERROR_PROC_NOT_FOUND
// for a missing entry point. Any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/base/WinBase.h"

namespace ks::win {

constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

struct ModuleHandle;
using HMODULE = ModuleHandle*;

// An in-process module of that name (compared without case), else the
// shared object at that path or soname. Null when neither loads. Every
// successful call needs a FreeLibrary.
HMODULE LoadLibrary(const std::string& name);
// Null when the module has no such entry point.
void* GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);
// Why the last LoadLibrary or GetProcAddress of this thread failed, as the
// system said it; empty when it gave no reason.
std::string lastLoadErrorText();

// An in-process module: a name and its entry points. Registering a name
// again replaces its entries; modules already loaded keep the old ones.
using ModuleEntries = std::vector<std::pair<std::string, void*>>;
void registerInProcessModule(const std::string& name, ModuleEntries entries);
// True when the module was registered. Handles already given out stay valid.
bool unregisterInProcessModule(const std::string& name);

}  // namespace ks::win
