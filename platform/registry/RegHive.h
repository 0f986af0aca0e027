// One hive of the registry held in memory, and its ".reg" text form. A hive
// is read from its file, changed and written back whole by the registry
// calls; a RegHiveNode tree is owned by the call that parsed it and used by
// that one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/WinBase.h"

namespace ks::win {

// Key and value names compare without regard to ASCII case.
struct RegNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
bool regNameEquals(std::string_view a, std::string_view b);

struct RegHiveValue {
  std::string name;  // "" is the key's default value
  DWORD type = 0;
  std::vector<std::uint8_t> data;
};

struct RegHiveNode {
  std::string name;
  // Kept in the order they were first set, as enumeration reports them.
  std::vector<RegHiveValue> values;
  // Keyed by the name as first created, so the stored case is preserved.
  std::map<std::string, std::unique_ptr<RegHiveNode>, RegNameLess> children;

  RegHiveValue* findValue(std::string_view valueName);
  RegHiveNode* findChild(std::string_view childName);
  // The child, created when absent; `created` tells which.
  RegHiveNode& ensureChild(const std::string& childName, bool* created = nullptr);
  // The node at the end of `path`, or null.
  RegHiveNode* find(const std::vector<std::string>& path);
};

// Parses ".reg" text whose sections lie under `rootName` (for example
// "HKEY_CURRENT_USER"). Lines that cannot be understood, and the values of
// a section whose header cannot, are skipped; parsing never fails.
std::unique_ptr<RegHiveNode> parseRegHive(std::string_view text, std::string_view rootName);

// The ".reg" text of a whole hive: the version line, then one section per
// key in name order (the root only when it holds values).
std::string formatRegHive(const RegHiveNode& root, std::string_view rootName);

}  // namespace ks::win
