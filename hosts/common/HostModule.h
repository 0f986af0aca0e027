// What a host library keeps while it is loaded (its module lock count and
// its log), the answers of its exports that do not depend on which class it
// serves, and the registration of that class with the libraries' AppID.
// Made by the library's load hook, on the loading thread; the count may
// change on any thread.
#pragma once

#include <string>

#include "hosts/common/HostLog.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/Registration.h"

namespace ks {

class HostModule {
 public:
  // Opens the log `logFile` (HostLog.h).
  explicit HostModule(const std::string& logFile);
  ~HostModule();
  HostModule(const HostModule&) = delete;
  HostModule& operator=(const HostModule&) = delete;

  com::ModuleLock& lock() { return lock_; }

  // DllCanUnloadNow: S_OK once no object and no server lock is left.
  com::HRESULT canUnloadNow() const { return lock_.count() == 0 ? com::S_OK : com::S_FALSE; }

  // DllGetClassObject of a library that serves the one class T as `served`.
  template <typename T>
  com::HRESULT classObject(com::REFCLSID asked, com::REFCLSID served, com::REFIID iid, void** out) {
    if (!out) return com::E_POINTER;
    *out = nullptr;
    if (asked != served) return com::CLASS_E_CLASSNOTAVAILABLE;
    return com::makeObject<com::IClassFactory, com::ClassFactoryOf<T>>(lock_)->QueryInterface(iid, out);
  }

 private:
  com::ModuleLock lock_;
  log4cplus::SharedAppenderPtr log_;
};

// The class a host library serves, as an in-process server at `path`.
// Removing it fails, with the registry's error, when a key could not go.
struct HostClass {
  com::CLSID clsid;
  const char* description;
  const char* progId;
  const char* versionIndependentProgId;
  com::GUID appId;
};
com::HRESULT registerHostClass(const HostClass& c, const std::string& path);
com::HRESULT unregisterHostClass(const HostClass& c, const std::string& path);

}  // namespace ks
