// Objects kept per thread in the thread context's attributes, which own
// them and delete them when the thread's context ends.
#pragma once

#include <memory>

#include "kscore/base/ProcessContext.h"

namespace ks {

// The calling thread's object under `name`, made on first use.
template <typename T>
T& threadObject(const char* name) {
  VariantAttributeMap& attrs = currentThreadContext().attributes();
  if (T* existing = attrs.findObject<T>(name)) return *existing;
  auto made = std::make_unique<T>();
  T& ref = *made;
  attrs.replace(name, std::make_unique<VariantAttributeT<T>>(std::move(made)));
  return ref;
}

}  // namespace ks
