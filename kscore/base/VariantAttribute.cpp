/*
 * Moves owned values in and out of a sorted map. The erasing calls first move the values aside,
 * then remove the entries and only then delete the values, so a destructor that looks into the map
 * finds it whole. Prefix calls work on one run of neighbouring keys, which the sort order makes
 * possible.
 */
#include "kscore/base/VariantAttribute.h"

#include <vector>

namespace ks {

std::unique_ptr<VABase> VariantAttributeMap::set(std::string_view name,
                                                 std::unique_ptr<VABase> value) {
  auto it = map_.find(name);
  if (it == map_.end()) {
    if (value) map_.emplace(std::string(name), std::move(value));
    return nullptr;
  }
  // Moved out before the entry is overwritten or erased, as either would delete it.
  std::unique_ptr<VABase> previous = std::move(it->second);
  if (value) {
    it->second = std::move(value);
  } else {
    map_.erase(it);
  }
  return previous;
}

// The returned old value dies here, after the map already holds the new one.
void VariantAttributeMap::replace(std::string_view name, std::unique_ptr<VABase> value) {
  set(name, std::move(value));
}

VABase* VariantAttributeMap::find(std::string_view name) const {
  auto it = map_.find(name);
  return it == map_.end() ? nullptr : it->second.get();
}

std::unique_ptr<VABase> VariantAttributeMap::take(std::string_view name) {
  auto it = map_.find(name);
  if (it == map_.end()) return nullptr;
  std::unique_ptr<VABase> value = std::move(it->second);
  map_.erase(it);
  return value;
}

void VariantAttributeMap::eraseRange(Map::iterator b, Map::iterator e) {
  std::vector<std::unique_ptr<VABase>> doomed;
  for (auto it = b; it != e; ++it) doomed.push_back(std::move(it->second));
  map_.erase(b, e);
  // Reset one by one because a vector does not promise the order in which it destroys its
  // elements.
  for (auto& v : doomed) v.reset();
}

void VariantAttributeMap::erasePrefix(std::string_view prefix) {
  std::string last(prefix);
  last += "~~";
  // The bounds must match those of prefixRange. For "timer:" the run goes from "timer:" to
  // "timer:~~", so "timer:a" is erased and "timers" stays.
  eraseRange(map_.lower_bound(prefix), map_.upper_bound(last));
}

void VariantAttributeMap::eraseEmpty() {
  // Lives until the function returns, so no value is deleted while the loop still holds an
  // iterator.
  std::vector<std::unique_ptr<VABase>> doomed;
  for (auto it = map_.begin(); it != map_.end();) {
    if (it->second && it->second->isEmpty()) {
      doomed.push_back(std::move(it->second));
      it = map_.erase(it);
    } else {
      ++it;
    }
  }
}

void VariantAttributeMap::clear() { eraseRange(map_.begin(), map_.end()); }

VariantAttributeRange VariantAttributeMap::all() const {
  return VariantAttributeRange(map_.begin(), map_.end());
}

VariantAttributeRange VariantAttributeMap::prefixRange(std::string_view prefix) const {
  std::string last(prefix);
  last += "~~";
  return VariantAttributeRange(map_.lower_bound(prefix), map_.upper_bound(last));
}

}  // namespace ks
