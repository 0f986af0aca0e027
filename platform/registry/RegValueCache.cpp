#include "platform/registry/RegValueCache.h"

namespace ks::win {

std::optional<std::string> RegValueCache::string(const std::string& name) {
  std::lock_guard lock(mutex_);
  // Another folder (the environment names it) is another hive, seen at once.
  std::string file = hiveFile(root_);
  if (!looked_ || file != file_ || hiveChangesMade() != changesSeen_ || pacer_.due()) lookAtTheHive(std::move(file));
  if (auto it = values_.find(name); it != values_.end()) return it->second;
  std::optional<std::string> value;
  HKEY key = nullptr;
  if (RegOpenKeyEx(root_, subKey_, KEY_READ, &key) == ERROR_SUCCESS) {
    std::string text;
    if (RegQueryString(key, name, &text) == ERROR_SUCCESS) value = std::move(text);
    RegCloseKey(key);
  }
  values_.emplace(name, value);
  return value;
}

void RegValueCache::lookAtTheHive(std::string file) {
  // Both taken before anything is read again, so what is read is at least
  // as new as what they say.
  const std::uint64_t changes = hiveChangesMade();
  const FileStamp now = FileStamp::of(file);
  if (looked_ && file == file_ && changes == changesSeen_ && stamp_.unchangedAt(now)) return;
  looked_ = true;
  file_ = std::move(file);
  stamp_ = now;
  changesSeen_ = changes;
  values_.clear();
}

}  // namespace ks::win
