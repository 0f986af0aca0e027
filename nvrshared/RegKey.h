// One registry key opened by the name of its root and a path. Reads give
// empty results and writes fail quietly when the key could not be opened;
// a value of the wrong type is reported once as "Invalid data in registry".
// Names and texts are UTF-8. A key is used by one thread at a time and is
// never shared; its owner deletes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ks {

class RegKey {
 public:
  // Closes the key.
  virtual ~RegKey() = default;
  // Creates or opens the sub-key of "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
  // "HKEY_LOCAL_MACHINE" or "HKEY_USERS" (exact names; any other text means
  // HKEY_CURRENT_USER), replacing a key opened before.
  virtual void open(const std::string& rootName, const std::string& subKey) = 0;
  // A string or expandable string, unexpanded, up to its first NUL.
  virtual std::string getString(const std::string& name) = 0;
  virtual void setString(const std::string& name, const std::string& value) = 0;
  // 0 when the value is missing or not a 32-bit number.
  virtual std::int32_t getInt(const std::string& name) = 0;
  virtual std::int64_t getInt64(const std::string& name) = 0;
  virtual void setInt64(const std::string& name, std::int64_t value) = 0;
  virtual void setInt(const std::string& name, std::int32_t value) = 0;
  // True with `value` set only for a 32-bit number; `value` is left as it
  // was otherwise.
  virtual bool queryInt(const std::string& name, std::int32_t& value) = 0;
  // A sub-key without sub-keys of its own.
  virtual bool deleteKey(const std::string& subKey) = 0;
  // A sub-key and everything below it, depth first; stops at the first failure.
  virtual bool deleteKeyTree(const std::string& subKey) = 0;
};

std::unique_ptr<RegKey> openRegKey(const std::string& rootName, const std::string& subKey);

}  // namespace ks
