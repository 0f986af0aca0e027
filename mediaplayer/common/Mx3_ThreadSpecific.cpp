/*
 * Finds the calling thread's scratch object in its context attributes, or makes it and stores it
 * there on first use.
 */
#include "mediaplayer/common/Mx3_ThreadSpecific.h"

#include <memory>

#include "kscore/base/ProcessContext.h"

namespace ks {

Mx3_ThreadSpecific& Mx3_ThreadSpecific::instance() {
  VariantAttributeMap& attrs = currentThreadContext().attributes();
  if (auto* existing = attrs.findObject<Mx3_ThreadSpecific>("Mx3_ThreadSpecific")) return *existing;
  auto made = std::make_unique<Mx3_ThreadSpecific>();
  // Taken before the move below, which leaves `made` null.
  Mx3_ThreadSpecific& ref = *made;
  attrs.replace("Mx3_ThreadSpecific", std::make_unique<VariantAttributeT<Mx3_ThreadSpecific>>(std::move(made)));
  return ref;
}

}  // namespace ks
