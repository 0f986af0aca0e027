// Every call reads the hive file afresh: other processes change hives at any
// time, and a cache would need the same lock to stay correct (a hot path
// keeps the values it reads in a RegValueCache instead, which reads them
// again once the file changed). Writers hold an
// exclusive flock on a lock file beside the hive (the hive itself is replaced
// by rename, so a lock on it would be lost with the old inode), read, change,
// write a temporary file and rename it over the hive. Readers hold the shared
// lock only so they never see a hive between two writers' changes of one call.
#include "platform/registry/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string_view>

#include "platform/process/Process.h"
#include "platform/registry/RegHive.h"

namespace ks::win {

struct RegKeyHandle {
  int hive = 0;
  std::vector<std::string> path;  // below the hive's root
  REGSAM access = 0;
  bool predefined = false;
};

namespace {

constexpr const char* kHiveNames[] = {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_CLASSES_ROOT"};
constexpr std::size_t kMaxNameLength = 16383;

RegKeyHandle gCurrentUser{0, {}, KEY_ALL_ACCESS, true};
RegKeyHandle gLocalMachine{1, {}, KEY_ALL_ACCESS, true};
RegKeyHandle gClassesRoot{2, {}, KEY_ALL_ACCESS, true};

bool validNameChars(std::string_view name) {
  for (char c : name) {
    if (c == '\0' || c == '\n' || c == '\r') return false;
  }
  return true;
}

// Splits "a\b\c"; empty parts (doubled or edge separators) are skipped.
bool splitKeyPath(const std::string& subKey, std::vector<std::string>* parts) {
  parts->clear();
  std::size_t start = 0;
  while (start <= subKey.size()) {
    std::size_t sep = subKey.find('\\', start);
    if (sep == std::string::npos) sep = subKey.size();
    std::string part = subKey.substr(start, sep - start);
    if (!part.empty()) {
      if (part.size() > 255 || !validNameChars(part)) return false;
      parts->push_back(std::move(part));
    }
    start = sep + 1;
  }
  return true;
}

std::string hivePath(int hive) { return registryDirectory() + "/" + kHiveNames[hive] + ".reg"; }

// An flock held on the hive's lock file for the life of the object. Without
// a folder there is nothing to lock and nothing to read, so reads go on
// unlocked; writers create the folder first.
class HiveLock {
 public:
  HiveLock(int hive, bool exclusive) {
    const std::string path = hivePath(hive) + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno != EINTR) {
        error_ = errno;
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~HiveLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
  }
  HiveLock(const HiveLock&) = delete;
  HiveLock& operator=(const HiveLock&) = delete;

  bool held() const { return fd_ >= 0; }
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

std::atomic<std::uint64_t> gChangesMade{0};
std::atomic<std::uint64_t> gFileReads{0};

// 0 with the text (empty for a missing hive), or the errno of the failure.
int readFile(const std::string& path, std::string* text) {
  gFileReads.fetch_add(1, std::memory_order_relaxed);
  text->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    text->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return 0;
}

int writeFileReplacing(const std::string& path, const std::string& text) {
  const std::filesystem::path target(path);
  std::string name = ".";
  name += target.filename().string();
  name += ".XXXXXX";
  std::string tmpl = (target.parent_path() / name).string();
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return errno;
  std::size_t done = 0;
  int err = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename makes it the hive, or a crash
  // could leave an empty hive behind.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmpl.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(tmpl.c_str());
  return err;
}

LONG errnoResult(int err) { return static_cast<LONG>(errnoToWinError(err)); }

// Runs `read` on the parsed hive under the shared lock. A missing or
// unreadable hive reads as empty.
template <typename F>
LONG withHiveRead(int hive, F&& read) {
  HiveLock lock(hive, false);
  std::string text;
  if (readFile(hivePath(hive), &text) != 0) text.clear();
  std::unique_ptr<RegHiveNode> root = parseRegHive(text, kHiveNames[hive]);
  return read(*root);
}

// Runs `change` on the parsed hive under the exclusive lock and writes the
// hive back when it sets `changed`. A hive that exists but cannot be read is
// not replaced, which would lose everything in it.
template <typename F>
LONG withHiveWrite(int hive, F&& change) {
  std::error_code ec;
  std::filesystem::create_directories(registryDirectory(), ec);
  HiveLock lock(hive, true);
  if (!lock.held()) return errnoResult(lock.error());
  const std::string path = hivePath(hive);
  std::string text;
  if (const int err = readFile(path, &text); err != 0) return errnoResult(err);
  std::unique_ptr<RegHiveNode> root = parseRegHive(text, kHiveNames[hive]);
  bool changed = false;
  const LONG result = change(*root, changed);
  if (result != static_cast<LONG>(ERROR_SUCCESS) || !changed) return result;
  const int err = writeFileReplacing(path, formatRegHive(*root, kHiveNames[hive]));
  // Counted even when the rename failed: the hive may have changed all the same.
  gChangesMade.fetch_add(1, std::memory_order_relaxed);
  if (err != 0) return errnoResult(err);
  return static_cast<LONG>(ERROR_SUCCESS);
}

constexpr LONG kSuccess = static_cast<LONG>(ERROR_SUCCESS);
constexpr LONG kNotFound = static_cast<LONG>(ERROR_FILE_NOT_FOUND);
constexpr LONG kDenied = static_cast<LONG>(ERROR_ACCESS_DENIED);
constexpr LONG kBadHandle = static_cast<LONG>(ERROR_INVALID_HANDLE);
constexpr LONG kBadParameter = static_cast<LONG>(ERROR_INVALID_PARAMETER);

// The key a handle names, or null when it was deleted meanwhile.
RegHiveNode* keyOf(RegHiveNode& root, const RegKeyHandle& key) { return root.find(key.path); }

bool mayWrite(const RegKeyHandle& key) {
  return (key.access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE)) != 0;
}

std::vector<std::string> joined(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

bool validValueName(const std::string& name) {
  return name.size() <= kMaxNameLength && validNameChars(name);
}

// A string is kept without its terminator, whether or not the caller counted one.
std::vector<std::uint8_t> storedData(DWORD type, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out = data;
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    while (!out.empty() && out.back() == 0) out.pop_back();
  }
  return out;
}

LONG deleteKeyImpl(HKEY root, const std::string& subKey, bool tree) {
  if (!root) return kBadHandle;
  std::vector<std::string> parts;
  if (!splitKeyPath(subKey, &parts)) return kBadParameter;
  if (!mayWrite(*root)) return kDenied;
  const std::vector<std::string> target = joined(root->path, parts);
  return withHiveWrite(root->hive, [&](RegHiveNode& hive, bool& changed) -> LONG {
    if (!keyOf(hive, *root)) return static_cast<LONG>(ERROR_KEY_DELETED);
    RegHiveNode* node = hive.find(target);
    if (!node) return kNotFound;
    if (tree && parts.empty()) {
      // Without a subkey the tree below the key goes, the key itself stays.
      changed = !node->values.empty() || !node->children.empty();
      node->values.clear();
      node->children.clear();
      return kSuccess;
    }
    if (target.empty()) return kDenied;  // a hive's root is never deleted
    if (!tree && !node->children.empty()) return kDenied;
    RegHiveNode* parent = hive.find(std::vector<std::string>(target.begin(), target.end() - 1));
    parent->children.erase(target.back());
    changed = true;
    return kSuccess;
  });
}

}  // namespace

HKEY hkeyCurrentUser() { return &gCurrentUser; }
HKEY hkeyLocalMachine() { return &gLocalMachine; }
HKEY hkeyClassesRoot() { return &gClassesRoot; }

std::string registryDirectory() {
  if (const char* dir = std::getenv("ZUR_REGISTRY_DIR"); dir && *dir) return dir;
  return homeDirectory() + "/.config/vantorel/registry";
}

std::string hiveFile(HKEY key) { return hivePath(key ? key->hive : 0); }

std::uint64_t hiveChangesMade() { return gChangesMade.load(std::memory_order_relaxed); }

std::uint64_t hiveFileReads() { return gFileReads.load(std::memory_order_relaxed); }

LONG RegCreateKeyEx(HKEY root, const std::string& subKey, REGSAM access, HKEY* result, DWORD* disposition) {
  if (result) *result = nullptr;
  if (!root || !result) return root ? kBadParameter : kBadHandle;
  std::vector<std::string> parts;
  if (!splitKeyPath(subKey, &parts)) return kBadParameter;
  const std::vector<std::string> target = joined(root->path, parts);
  DWORD how = REG_OPENED_EXISTING_KEY;
  const LONG rc = withHiveWrite(root->hive, [&](RegHiveNode& hive, bool& changed) -> LONG {
    RegHiveNode* node = keyOf(hive, *root);
    if (!node) return static_cast<LONG>(ERROR_KEY_DELETED);
    if (hive.find(target)) return kSuccess;
    if ((root->access & KEY_CREATE_SUB_KEY) == 0) return kDenied;
    for (const std::string& part : parts) {
      bool created = false;
      node = &node->ensureChild(part, &created);
      changed = changed || created;
    }
    how = REG_CREATED_NEW_KEY;
    return kSuccess;
  });
  if (rc != kSuccess) return rc;
  *result = new RegKeyHandle{root->hive, target, access & ~(KEY_WOW64_32KEY | 0x0100u), false};
  if (disposition) *disposition = how;
  return kSuccess;
}

LONG RegOpenKeyEx(HKEY root, const std::string& subKey, REGSAM access, HKEY* result) {
  if (result) *result = nullptr;
  if (!root || !result) return root ? kBadParameter : kBadHandle;
  std::vector<std::string> parts;
  if (!splitKeyPath(subKey, &parts)) return kBadParameter;
  const std::vector<std::string> target = joined(root->path, parts);
  const LONG rc = withHiveRead(root->hive, [&](RegHiveNode& hive) -> LONG {
    if (!keyOf(hive, *root)) return static_cast<LONG>(ERROR_KEY_DELETED);
    return hive.find(target) ? kSuccess : kNotFound;
  });
  if (rc != kSuccess) return rc;
  *result = new RegKeyHandle{root->hive, target, access & ~(KEY_WOW64_32KEY | 0x0100u), false};
  return kSuccess;
}

LONG RegCloseKey(HKEY key) {
  if (!key) return kBadHandle;
  if (!key->predefined) delete key;
  return kSuccess;
}

LONG RegDeleteKey(HKEY root, const std::string& subKey) { return deleteKeyImpl(root, subKey, false); }

LONG RegDeleteTree(HKEY root, const std::string& subKey) { return deleteKeyImpl(root, subKey, true); }

LONG RegDeleteValue(HKEY key, const std::string& name) {
  if (!key) return kBadHandle;
  if ((key->access & KEY_SET_VALUE) == 0) return kDenied;
  return withHiveWrite(key->hive, [&](RegHiveNode& hive, bool& changed) -> LONG {
    RegHiveNode* node = keyOf(hive, *key);
    if (!node) return static_cast<LONG>(ERROR_KEY_DELETED);
    for (auto it = node->values.begin(); it != node->values.end(); ++it) {
      if (regNameEquals(it->name, name)) {
        node->values.erase(it);
        changed = true;
        return kSuccess;
      }
    }
    return kNotFound;
  });
}

LONG RegSetValueEx(HKEY key, const std::string& name, DWORD type, const std::vector<std::uint8_t>& data) {
  if (!key) return kBadHandle;
  if (!validValueName(name)) return kBadParameter;
  if ((key->access & KEY_SET_VALUE) == 0) return kDenied;
  std::vector<std::uint8_t> stored = storedData(type, data);
  return withHiveWrite(key->hive, [&](RegHiveNode& hive, bool& changed) -> LONG {
    RegHiveNode* node = keyOf(hive, *key);
    if (!node) return static_cast<LONG>(ERROR_KEY_DELETED);
    if (RegHiveValue* v = node->findValue(name)) {
      changed = v->type != type || v->data != stored;
      v->type = type;
      v->data = std::move(stored);
    } else {
      node->values.push_back(RegHiveValue{name, type, std::move(stored)});
      changed = true;
    }
    return kSuccess;
  });
}

LONG RegQueryValueEx(HKEY key, const std::string& name, DWORD* type, std::vector<std::uint8_t>* data) {
  if (!key) return kBadHandle;
  if ((key->access & KEY_QUERY_VALUE) == 0) return kDenied;
  return withHiveRead(key->hive, [&](RegHiveNode& hive) -> LONG {
    RegHiveNode* node = keyOf(hive, *key);
    if (!node) return static_cast<LONG>(ERROR_KEY_DELETED);
    const RegHiveValue* v = node->findValue(name);
    if (!v) return kNotFound;
    if (type) *type = v->type;
    if (data) *data = v->data;
    return kSuccess;
  });
}

LONG RegEnumKey(HKEY key, DWORD index, std::string* name) {
  if (!key) return kBadHandle;
  if ((key->access & KEY_ENUMERATE_SUB_KEYS) == 0) return kDenied;
  return withHiveRead(key->hive, [&](RegHiveNode& hive) -> LONG {
    RegHiveNode* node = keyOf(hive, *key);
    if (!node) return static_cast<LONG>(ERROR_KEY_DELETED);
    if (index >= node->children.size()) return ERROR_NO_MORE_ITEMS;
    auto it = node->children.begin();
    std::advance(it, index);
    if (name) *name = it->second->name;
    return kSuccess;
  });
}

LONG RegEnumValue(HKEY key, DWORD index, std::string* name) {
  if (!key) return kBadHandle;
  if ((key->access & KEY_QUERY_VALUE) == 0) return kDenied;
  return withHiveRead(key->hive, [&](RegHiveNode& hive) -> LONG {
    RegHiveNode* node = keyOf(hive, *key);
    if (!node) return static_cast<LONG>(ERROR_KEY_DELETED);
    if (index >= node->values.size()) return ERROR_NO_MORE_ITEMS;
    if (name) *name = node->values[index].name;
    return kSuccess;
  });
}

LONG RegSetString(HKEY key, const std::string& name, const std::string& value) {
  return RegSetValueEx(key, name, REG_SZ, std::vector<std::uint8_t>(value.begin(), value.end()));
}

LONG RegQueryString(HKEY key, const std::string& name, std::string* value) {
  DWORD type = 0;
  std::vector<std::uint8_t> data;
  const LONG rc = RegQueryValueEx(key, name, &type, &data);
  if (rc != kSuccess) return rc;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
  if (value) value->assign(data.begin(), data.end());
  return kSuccess;
}

LONG RegSetDword(HKEY key, const std::string& name, DWORD value) {
  return RegSetValueEx(key, name, REG_DWORD,
                       {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
}

LONG RegQueryDword(HKEY key, const std::string& name, DWORD* value) {
  DWORD type = 0;
  std::vector<std::uint8_t> data;
  const LONG rc = RegQueryValueEx(key, name, &type, &data);
  if (rc != kSuccess) return rc;
  if (type != REG_DWORD || data.size() != 4) return ERROR_UNSUPPORTED_TYPE;
  if (value) {
    *value = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<DWORD>(data[3]) << 24);
  }
  return kSuccess;
}

LONG RegSetQword(HKEY key, const std::string& name, std::uint64_t value) {
  std::vector<std::uint8_t> data(8);
  for (int i = 0; i < 8; ++i) data[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return RegSetValueEx(key, name, REG_QWORD, data);
}

LONG RegQueryQword(HKEY key, const std::string& name, std::uint64_t* value) {
  DWORD type = 0;
  std::vector<std::uint8_t> data;
  const LONG rc = RegQueryValueEx(key, name, &type, &data);
  if (rc != kSuccess) return rc;
  if (type != REG_QWORD || data.size() != 8) return ERROR_UNSUPPORTED_TYPE;
  if (value) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | data[i];
    *value = v;
  }
  return kSuccess;
}

}  // namespace ks::win
