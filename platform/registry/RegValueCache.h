// The string values of one registry key as a hot path reads them (settings
// read at every call a client makes): read once, and again only when the
// file its hive is kept in changed (looked at as win::LookPacer says) or
// this process changed the registry (seen at once). Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/files/FileStamp.h"
#include "platform/registry/Registry.h"

namespace ks::win {

class RegValueCache {
 public:
  // The key `subKey` of the predefined root `root`.
  RegValueCache(HKEY root, std::string subKey) : root_(root), subKey_(std::move(subKey)) {}
  RegValueCache(const RegValueCache&) = delete;
  RegValueCache& operator=(const RegValueCache&) = delete;

  // The value named `name`, when the key has it as a string (REG_SZ or
  // REG_EXPAND_SZ).
  std::optional<std::string> string(const std::string& name);

 private:
  // Forgets what was read when the hive, kept in `file`, changed since.
  void lookAtTheHive(std::string file);

  const HKEY root_;
  const std::string subKey_;
  std::mutex mutex_;
  std::string file_;
  FileStamp stamp_;
  bool looked_ = false;
  std::uint64_t changesSeen_ = 0;
  LookPacer pacer_;
  // By the name as asked; a value the key lacks is kept as none.
  std::map<std::string, std::optional<std::string>> values_;
};

}  // namespace ks::win
