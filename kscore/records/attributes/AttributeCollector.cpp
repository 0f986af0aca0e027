/*
 * Works on a flat list in which names sit at even indexes and their values at odd ones.
 */
#include "kscore/records/attributes/AttributeCollector.h"

#include "kscore/logging/LogText.h"

namespace ks {

void AttributeCollector::addOwned(const char* name, std::string value) {
  // Each string has its own heap block, so its c_str() survives growth of owned_ even for short
  // strings stored inline.
  owned_.push_back(std::make_unique<std::string>(std::move(value)));
  add(name, owned_.back()->c_str());
}

void AttributeCollector::mask(std::string_view name) {
  for (std::size_t i = 0; i + 1 < list_.size(); i += 2)
    if (list_[i] && name == list_[i]) list_[i + 1] = "***";
}

const char* const* AttributeCollector::terminated() {
  if (cutTexts_)
    for (std::size_t i = 1; i < list_.size(); i += 2) {
      if (!list_[i]) continue;
      const std::string_view value(list_[i]);
      if (value.size() <= kLogTextLimit) continue;
      owned_.push_back(std::make_unique<std::string>(cutText(value)));
      list_[i] = owned_.back()->c_str();
    }
  // Ends the name/value pairing, so add nothing afterwards.
  list_.push_back(nullptr);
  return list_.data();
}

}  // namespace ks
