/*
 * Keeps each owned value in its own heap string, so growth of owned_ leaves the pointers already
 * handed to add valid.
 */
#include "kscore/records/AttributeCollector.h"

namespace ks {

void AttributeCollector::addOwned(const char* name, std::string value) {
  owned_.push_back(std::make_unique<std::string>(std::move(value)));
  add(name, owned_.back()->c_str());
}

const char* const* AttributeCollector::terminated() {
  list_.push_back(nullptr);
  return list_.data();
}

}  // namespace ks
