/*
 * Writes, removes and reads the HKEY_CLASSES_ROOT entries that tie a class id to its server,
 * ProgIDs, AppID and alias. Key paths are built as text; writeKey, readValue and removeTree make
 * the registry calls, and the functions that return an HRESULT translate the outcome. Registration
 * stops at the first failed write and rolls nothing back, whereas removal goes on past a failure.
 * The lookups read what registration writes: the ProgID and CLSID subkeys point at each other, so
 * a class can be found from either side.
 */
#include "platform/com/Registration.h"

#include "platform/registry/Registry.h"

namespace ks::com {
namespace {

using win::HKEY;

std::string classKey(REFCLSID clsid) { return "CLSID\\" + guidRegistryText(clsid); }

// Creates the key and sets its default value and any named values.
bool writeKey(const std::string& path, const std::optional<std::string>& defaultValue,
              std::initializer_list<std::pair<const char*, std::string>> values = {}) {
  HKEY key = nullptr;
  // An existing key is opened rather than refused, so registering again overwrites the old values.
  if (win::RegCreateKeyEx(win::hkeyClassesRoot(), path, win::KEY_ALL_ACCESS, &key) != 0) return false;
  bool ok = true;
  // The empty name addresses the key's default value; with no defaultValue given, the one already
  // there stays.
  if (defaultValue) ok = win::RegSetString(key, "", *defaultValue) == 0;
  // After a failure the remaining values are skipped, but control still reaches the close below.
  for (const auto& [name, value] : values) ok = ok && win::RegSetString(key, name, value) == 0;
  win::RegCloseKey(key);
  return ok;
}

std::optional<std::string> readValue(const std::string& path, const std::string& name = "") {
  HKEY key = nullptr;
  if (win::RegOpenKeyEx(win::hkeyClassesRoot(), path, win::KEY_READ, &key) != 0) return std::nullopt;
  std::string value;
  const auto rc = win::RegQueryString(key, name, &value);
  win::RegCloseKey(key);
  if (rc != 0) return std::nullopt;
  return value;
}

// True when the key is gone, also when it was never there.
bool removeTree(const std::string& path) {
  const win::LONG rc = win::RegDeleteTree(win::hkeyClassesRoot(), path);
  return rc == static_cast<win::LONG>(win::ERROR_SUCCESS) || rc == static_cast<win::LONG>(win::ERROR_FILE_NOT_FOUND);
}

}  // namespace

const char* serverKindName(ServerKind kind) {
  return kind == ServerKind::LocalServer32 ? "LocalServer32" : "InprocServer32";
}

HRESULT registerServerClass(const ClassRegistration& r) {
  const std::string clsid = guidRegistryText(r.clsid);
  const std::string key = classKey(r.clsid);
  bool ok = writeKey(key, r.description);
  // This second write to the same key passes nullopt so that the description set above survives.
  if (ok && r.appId) ok = writeKey(key, std::nullopt, {{"AppID", guidRegistryText(*r.appId)}});
  if (ok && r.kind == ServerKind::InprocServer32)
    ok = writeKey(key + "\\InprocServer32", r.server, {{"ThreadingModel", r.threadingModel}});
  else if (ok)
    ok = writeKey(key + "\\LocalServer32", r.server);
  if (ok && !r.progId.empty()) {
    // ProgIDFromCLSID reads the first of these keys, CLSIDFromProgID the last.
    ok = writeKey(key + "\\ProgID", r.progId) && writeKey(r.progId, r.description) &&
         writeKey(r.progId + "\\CLSID", clsid);
  }
  if (ok && !r.versionIndependentProgId.empty()) {
    ok = writeKey(key + "\\VersionIndependentProgID", r.versionIndependentProgId) &&
         writeKey(r.versionIndependentProgId, r.description) &&
         writeKey(r.versionIndependentProgId + "\\CLSID", clsid);
    // CurVer leads from the version-independent name to the versioned one, so it needs both.
    if (ok && !r.progId.empty()) ok = writeKey(r.versionIndependentProgId + "\\CurVer", r.progId);
  }
  return ok ? S_OK : REGDB_E_WRITEREGDB;
}

HRESULT unregisterServerClass(const ClassRegistration& r) {
  // Every key is tried, so one that cannot go leaves no more than it must.
  bool ok = removeTree(classKey(r.clsid));
  // removeTree stands left of && so that it runs even when an earlier removal failed.
  if (!r.progId.empty()) ok = removeTree(r.progId) && ok;
  if (!r.versionIndependentProgId.empty()) ok = removeTree(r.versionIndependentProgId) && ok;
  return ok ? S_OK : REGDB_E_WRITEREGDB;
}

HRESULT registerAppId(const AppIdRegistration& r) {
  const std::string id = guidRegistryText(r.appId);
  const bool ok = writeKey("AppID\\" + id, r.name) && writeKey("AppID\\" + r.exeName, std::nullopt, {{"AppID", id}});
  return ok ? S_OK : REGDB_E_WRITEREGDB;
}

HRESULT unregisterAppId(const AppIdRegistration& r) {
  bool ok = removeTree("AppID\\" + guidRegistryText(r.appId));
  ok = removeTree("AppID\\" + r.exeName) && ok;
  return ok ? S_OK : REGDB_E_WRITEREGDB;
}

HRESULT CLSIDFromProgID(const std::string& progId, CLSID* clsid) {
  if (!clsid) return E_POINTER;
  const std::optional<std::string> text = readValue(progId + "\\CLSID");
  if (!text) return REGDB_E_CLASSNOTREG;
  const std::optional<GUID> g = parseGuid(*text);
  if (!g) return REGDB_E_CLASSNOTREG;
  *clsid = *g;
  return S_OK;
}

HRESULT CLSIDFromString(const std::string& text, CLSID* clsid) {
  if (!clsid) return E_POINTER;
  // A leading brace decides the reading: braced text that does not parse fails here and is not
  // tried as a ProgID.
  if (!text.empty() && text.front() == '{') {
    const std::optional<GUID> g = parseGuid(text);
    if (!g) return CO_E_CLASSSTRING;
    *clsid = *g;
    return S_OK;
  }
  return CLSIDFromProgID(text, clsid);
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, std::string* progId) {
  if (!progId) return E_POINTER;
  const std::optional<std::string> text = readValue(classKey(clsid) + "\\ProgID");
  if (!text) return REGDB_E_CLASSNOTREG;
  *progId = *text;
  return S_OK;
}

HRESULT CoTreatAsClass(REFCLSID oldClsid, REFCLSID newClsid) {
  const std::string key = classKey(oldClsid) + "\\TreatAs";
  if (newClsid == GUID_NULL) return removeTree(key) ? S_OK : REGDB_E_WRITEREGDB;
  return writeKey(key, guidRegistryText(newClsid)) ? S_OK : REGDB_E_WRITEREGDB;
}

HRESULT CoGetTreatAsClass(REFCLSID clsid, CLSID* out) {
  if (!out) return E_POINTER;
  *out = clsid;
  // The output already holds the class itself, so the S_FALSE returns below need not touch it. One
  // step is followed: with A aliased to B and B to C, asking for A gives B.
  const std::optional<std::string> text = readValue(classKey(clsid) + "\\TreatAs");
  if (!text) return S_FALSE;
  const std::optional<GUID> g = parseGuid(*text);
  if (!g) return S_FALSE;
  *out = *g;
  return S_OK;
}

std::optional<std::string> registeredServer(REFCLSID clsid, ServerKind kind) {
  return readValue(classKey(clsid) + "\\" + serverKindName(kind));
}

}  // namespace ks::com
