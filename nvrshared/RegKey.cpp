#include "nvrshared/RegKey.h"

#include <vector>

#include "kscore/base/UConvContext.h"
#include "nvrshared/NvSharedLog.h"
#include "platform/registry/Registry.h"

namespace ks {
namespace {

using win::HKEY;
using win::LONG;

constexpr LONG kSuccess = 0;
constexpr LONG kInvalidData = 13;
// Read, set values and create sub-keys, in the 32-bit view; read only when
// that is refused.
constexpr win::REGSAM kReadWrite = 0x2021F;
constexpr win::REGSAM kReadOnly = 0x20219;

// Registry results reach the log only when the data itself is wrong.
void check(LONG rc) {
  if (rc == kInvalidData) LOG4CPLUS_WARN(nvSharedLogger(), "Invalid data in registry");
}

HKEY rootByName(const std::string& name) {
  if (name == "HKEY_CLASSES_ROOT") return win::hkeyClassesRoot();
  if (name == "HKEY_LOCAL_MACHINE") return win::hkeyLocalMachine();
  // The registry layer keeps no hive of other users: the key stays closed.
  if (name == "HKEY_USERS") return nullptr;
  return win::hkeyCurrentUser();
}

// The little-endian number of a value of `type` and `width` bytes.
LONG readNumber(HKEY key, const std::string& name, win::DWORD type, std::size_t width, std::uint64_t* out) {
  if (!key) return static_cast<LONG>(win::ERROR_INVALID_HANDLE);
  win::DWORD got = 0;
  std::vector<std::uint8_t> data;
  const LONG rc = win::RegQueryValueEx(key, name, &got, &data);
  if (rc != kSuccess) return rc;
  if (got != type || data.size() != width) return kInvalidData;
  std::uint64_t v = 0;
  for (std::size_t i = width; i-- > 0;) v = (v << 8) | data[i];
  *out = v;
  return kSuccess;
}

class RegKeyImpl final : public RegKey {
 public:
  ~RegKeyImpl() override { close(); }

  // A key that cannot be opened leaves the object without one, so reads
  // give nothing rather than the values of the key opened before.
  void open(const std::string& rootName, const std::string& subKey) override {
    conv_ = newUConvContext("big5");
    HKEY key = nullptr;
    if (HKEY root = rootByName(rootName)) {
      if (win::RegCreateKeyEx(root, subKey, kReadWrite, &key) != kSuccess)
        win::RegCreateKeyEx(root, subKey, kReadOnly, &key);
    }
    close();
    key_ = key;
  }

  std::string getString(const std::string& name) override {
    if (!key_) return std::string();
    win::DWORD type = 0;
    std::vector<std::uint8_t> data;
    LONG rc = win::RegQueryValueEx(key_, name, &type, &data);
    if (rc == kSuccess && type != win::REG_SZ && type != win::REG_EXPAND_SZ) rc = kInvalidData;
    check(rc);
    if (rc != kSuccess) return std::string();
    return text(std::string(data.begin(), data.end()));
  }

  void setString(const std::string& name, const std::string& value) override {
    check(key_ ? win::RegSetString(key_, name, text(value)) : static_cast<LONG>(win::ERROR_INVALID_HANDLE));
  }

  std::int32_t getInt(const std::string& name) override {
    std::uint64_t v = 0;
    const LONG rc = readNumber(key_, name, win::REG_DWORD, 4, &v);
    check(rc);
    return rc == kSuccess ? static_cast<std::int32_t>(v) : 0;
  }

  std::int64_t getInt64(const std::string& name) override {
    std::uint64_t v = 0;
    const LONG rc = readNumber(key_, name, win::REG_QWORD, 8, &v);
    check(rc);
    return rc == kSuccess ? static_cast<std::int64_t>(v) : 0;
  }

  void setInt64(const std::string& name, std::int64_t value) override {
    check(key_ ? win::RegSetQword(key_, name, static_cast<std::uint64_t>(value))
               : static_cast<LONG>(win::ERROR_INVALID_HANDLE));
  }

  void setInt(const std::string& name, std::int32_t value) override {
    check(key_ ? win::RegSetDword(key_, name, static_cast<win::DWORD>(value))
               : static_cast<LONG>(win::ERROR_INVALID_HANDLE));
  }

  bool queryInt(const std::string& name, std::int32_t& value) override {
    std::uint64_t v = 0;
    if (readNumber(key_, name, win::REG_DWORD, 4, &v) != kSuccess) return false;
    value = static_cast<std::int32_t>(v);
    return true;
  }

  bool deleteKey(const std::string& subKey) override {
    return key_ && win::RegDeleteKey(key_, subKey) == kSuccess;
  }

  bool deleteKeyTree(const std::string& subKey) override { return key_ && deleteTree(key_, subKey); }

 private:
  void close() {
    if (key_) win::RegCloseKey(key_);
    key_ = nullptr;
  }

  // Through UTF-16 and back, as the wide registry calls see it: a text ends
  // at its first NUL.
  std::string text(const std::string& utf8) {
    if (!conv_) conv_ = newUConvContext("big5");
    return conv_->toUtf8(conv_->fromUtf8(utf8));
  }

  static bool deleteTree(HKEY parent, const std::string& subKey) {
    HKEY key = nullptr;
    if (win::RegOpenKeyEx(parent, subKey, kReadWrite, &key) != kSuccess) return false;
    bool ok = true;
    std::string child;
    // Each deleted child moves the next one to index 0.
    while (ok) {
      const LONG rc = win::RegEnumKey(key, 0, &child);
      if (rc == win::ERROR_NO_MORE_ITEMS) break;
      ok = rc == kSuccess && child.size() <= 256 && deleteTree(key, child);
    }
    win::RegCloseKey(key);
    return ok && win::RegDeleteKey(parent, subKey) == kSuccess;
  }

  HKEY key_ = nullptr;
  std::unique_ptr<UConvContext> conv_;
};

}  // namespace

std::unique_ptr<RegKey> openRegKey(const std::string& rootName, const std::string& subKey) {
  auto key = std::make_unique<RegKeyImpl>();
  key->open(rootName, subKey);
  return key;
}

}  // namespace ks
