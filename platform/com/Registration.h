// Registration of classes and servers in the registry layer
// (HKEY_CLASSES_ROOT): the class key with its server (a local server's
// command line, or an in-process library's path), ProgID and
// version-independent ProgID, AppID, and TreatAs aliases; the lookups that
// activation makes. Key paths are case-insensitive. Any thread.
#pragma once

#include <optional>
#include <string>

#include "platform/com/Com.h"

namespace ks::com {

enum class ServerKind { LocalServer32, InprocServer32 };
const char* serverKindName(ServerKind kind);

struct ClassRegistration {
  CLSID clsid;
  std::string description;               // default value of the class key
  std::string progId;                    // "Tavrel.Tavrel.1"; empty: none
  std::string versionIndependentProgId;  // "Tavrel.Tavrel"; empty: none
  std::optional<GUID> appId;
  ServerKind kind = ServerKind::LocalServer32;
  // A local server's command line (the program's path, quoted when it holds
  // blanks, and any arguments), or an in-process library's path.
  std::string server;
  std::string threadingModel = "Apartment";  // in-process only
};

// Writes the class key, its server key and the ProgID keys; an error of the
// registry layer gives REGDB_E_WRITEREGDB.
HRESULT registerServerClass(const ClassRegistration& r);
// Removes what registerServerClass wrote; S_OK also when it was not there,
// REGDB_E_WRITEREGDB when a key that may be there could not be removed.
HRESULT unregisterServerClass(const ClassRegistration& r);

// The AppID keys of a server: "AppID\{id}" with `name` as its default
// value, and "AppID\<exeName>" with the value "AppID" = "{id}". The "AppID"
// key itself is never removed; removing fails as unregisterServerClass does.
struct AppIdRegistration {
  GUID appId;
  std::string name;
  std::string exeName;
};
HRESULT registerAppId(const AppIdRegistration& r);
HRESULT unregisterAppId(const AppIdRegistration& r);

// A class id from "{...}" text or a ProgID (REGDB_E_CLASSNOTREG when no
// ProgID of that name, CO_E_CLASSSTRING for braces that hold no id).
HRESULT CLSIDFromString(const std::string& text, CLSID* clsid);
HRESULT CLSIDFromProgID(const std::string& progId, CLSID* clsid);
HRESULT ProgIDFromCLSID(REFCLSID clsid, std::string* progId);
// Makes `oldClsid` an alias of `newClsid` (a null new id removes the alias).
HRESULT CoTreatAsClass(REFCLSID oldClsid, REFCLSID newClsid);
// S_OK and the class it is treated as; S_FALSE and the class itself when
// it is no alias.
HRESULT CoGetTreatAsClass(REFCLSID clsid, CLSID* out);

// The registered server of a class of that kind, if any.
std::optional<std::string> registeredServer(REFCLSID clsid, ServerKind kind);

}  // namespace ks::com
