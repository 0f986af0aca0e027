/*
 * Finds a thread's own block by name in its attributes and lends out pointers into its vectors, so
 * threads share no buffer.
 */
#include "cvcore/imaging/ImagingScratch.h"

#include <algorithm>
#include <memory>

#include "kscore/base/ProcessContext.h"
#include "kscore/base/ThreadContext.h"
#include "kscore/base/VariantAttribute.h"

namespace ks {

Wtk_ThreadSpecific& Wtk_ThreadSpecific::current() {
  VariantAttributeMap& attributes = currentThreadContext().attributes();
  if (auto* existing = attributes.findObject<Wtk_ThreadSpecific>("Wtk_ThreadSpecific")) return *existing;
  auto fresh = std::make_unique<Wtk_ThreadSpecific>();
  // Bound before the move below, which leaves fresh unusable.
  Wtk_ThreadSpecific& result = *fresh;
  attributes.put("Wtk_ThreadSpecific", std::move(fresh));
  return result;
}

std::uint8_t* Wtk_ThreadSpecific::reserve(int index, std::size_t bytes, bool clear) {
  std::vector<std::uint8_t>& buffer = buffers_[index];
  // One spare byte keeps the pointer valid for an empty request.
  if (buffer.size() < bytes + 1) buffer.resize(bytes + 1);
  if (clear) std::fill_n(buffer.begin(), bytes, std::uint8_t{0});
  // Valid until a larger request for the same index makes the vector reallocate.
  return buffer.data();
}

}  // namespace ks
