/*
 * Finds or creates the calling thread's scratch block in that thread's attributes, and grows its
 * buffers on request without ever shrinking them.
 */
#include "cvcore/vision/VisionScratch.h"

#include <memory>

#include "kscore/base/ProcessContext.h"
#include "kscore/base/ThreadContext.h"
#include "kscore/base/VariantAttribute.h"

namespace ks {

DxVr_ThreadSpecific& DxVr_ThreadSpecific::current() {
  VariantAttributeMap& attributes = currentThreadContext().attributes();
  if (auto* existing = attributes.findObject<DxVr_ThreadSpecific>("DxVr_ThreadSpecific")) return *existing;
  auto fresh = std::make_unique<DxVr_ThreadSpecific>();
  // The reference is taken before the move below, which leaves `fresh` null.
  DxVr_ThreadSpecific& result = *fresh;
  attributes.put("DxVr_ThreadSpecific", std::move(fresh));
  return result;
}

std::uint8_t* DxVr_ThreadSpecific::reserve(int index, std::size_t bytes) {
  // `index` is not checked: it must lie in 0 to kBuffers - 1.
  std::vector<std::uint8_t>& buffer = buffers_[index];
  // One spare byte keeps the pointer valid for an empty request.
  if (buffer.size() < bytes + 1) buffer.resize(bytes + 1);
  return buffer.data();
}

}  // namespace ks
