// In-process servers: libraries (".so") that export DllGetClassObject,
// DllCanUnloadNow, DllRegisterServer and DllUnregisterServer with C
// linkage. A library is loaded by the path the registry names, stays loaded
// until CoFreeUnusedLibraries finds that its DllCanUnloadNow answers S_OK,
// and keeps its own module lock count. A library does not link the platform
// layers: it uses the ones of the program that loads it, which must export
// its symbols (see README). Any thread.
#pragma once

#include <string>

#include "platform/com/Com.h"

namespace ks::com {

extern "C" {
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID iid, void** out);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
}

// The class object of `clsid` from the library at `path` (loaded on first
// use). CO_E_DLLNOTFOUND when it cannot be loaded, CO_E_ERRORINDLL when it
// lacks DllGetClassObject; otherwise what that answers.
HRESULT getInprocClassObject(const std::string& path, REFCLSID clsid, REFIID iid, void** out);

// Unloads every library loaded here whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();
// How many libraries are loaded here now.
std::size_t loadedInprocLibraryCount();

// Loads the library by its absolute path (a relative one is taken from the
// current folder) and calls its DllRegisterServer (or, with `unregister`,
// DllUnregisterServer), as a registration tool does.
HRESULT registerInprocLibrary(const std::string& path, bool unregister);

// The absolute path, links resolved, of the library or program that holds
// `address` (a function or object of it); empty when unknown. A library
// loaded by a relative path is taken from the current folder.
std::string modulePathOf(const void* address);

}  // namespace ks::com
