// The registry: HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT
// kept as ".reg"-format text files, one per hive, under $ZUR_REGISTRY_DIR
// (default ~/.config/vantorel/registry). Key names are case-insensitive and
// case-preserving. Every call may be made from any thread and from several
// processes at once: a hive is read and written under an exclusive file
// lock, and written to a temporary file that replaces the hive by rename.
//
// Names are UTF-8; "\" separates key names as on Windows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/WinBase.h"

namespace ks::win {

using LONG = std::int32_t;
using REGSAM = std::uint32_t;

// An open key; the predefined roots are never closed.
struct RegKeyHandle;
using HKEY = RegKeyHandle*;

HKEY hkeyCurrentUser();
HKEY hkeyLocalMachine();
HKEY hkeyClassesRoot();

constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;  // accepted and ignored
// The single rights the calls check.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM DELETE = 0x00010000;

// RegCreateKeyEx's disposition.
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_QWORD = 11;

constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
// The key behind an open handle was deleted meanwhile.
constexpr LONG ERROR_KEY_DELETED = 1018;
// A typed query (RegQueryString, RegQueryDword, RegQueryQword) found a value of another type.
constexpr LONG ERROR_UNSUPPORTED_TYPE = 1630;

// Results are ERROR_SUCCESS or an error number (ERROR_FILE_NOT_FOUND for a
// missing key or value, ERROR_ACCESS_DENIED for a write through a key opened
// read-only, ERROR_INVALID_PARAMETER ...).
LONG RegCreateKeyEx(HKEY root, const std::string& subKey, REGSAM access, HKEY* result, DWORD* disposition = nullptr);
LONG RegOpenKeyEx(HKEY root, const std::string& subKey, REGSAM access, HKEY* result);
LONG RegCloseKey(HKEY key);
// Deletes a key without subkeys.
LONG RegDeleteKey(HKEY root, const std::string& subKey);
// Deletes a key and everything below it.
LONG RegDeleteTree(HKEY root, const std::string& subKey);
LONG RegDeleteValue(HKEY key, const std::string& name);
// Strings are stored as UTF-8 text; REG_SZ data read back has no terminator.
LONG RegSetValueEx(HKEY key, const std::string& name, DWORD type, const std::vector<std::uint8_t>& data);
LONG RegQueryValueEx(HKEY key, const std::string& name, DWORD* type, std::vector<std::uint8_t>* data);
LONG RegEnumKey(HKEY key, DWORD index, std::string* name);
LONG RegEnumValue(HKEY key, DWORD index, std::string* name);

// Convenience forms over the calls above.
LONG RegSetString(HKEY key, const std::string& name, const std::string& value);
LONG RegQueryString(HKEY key, const std::string& name, std::string* value);  // REG_SZ or REG_EXPAND_SZ
LONG RegSetDword(HKEY key, const std::string& name, DWORD value);
LONG RegQueryDword(HKEY key, const std::string& name, DWORD* value);
LONG RegSetQword(HKEY key, const std::string& name, std::uint64_t value);
LONG RegQueryQword(HKEY key, const std::string& name, std::uint64_t* value);

// The folder the hives live in (created on first write).
std::string registryDirectory();
// The file the hive of `key` is kept in, as the folder is named now.
std::string hiveFile(HKEY key);
// How many changes this process made to the hives so far: what it wrote
// shows at once, whatever the file's times say.
std::uint64_t hiveChangesMade();
// How many times this process read a hive's file (tests count them).
std::uint64_t hiveFileReads();

}  // namespace ks::win
