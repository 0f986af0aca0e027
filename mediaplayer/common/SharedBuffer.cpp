#include "mediaplayer/common/SharedBuffer.h"

#include <algorithm>

namespace ks {
namespace {

// The size the buffer must have for `needs`: the largest of them.
std::size_t largest(const std::map<const void*, std::size_t>& needs) {
  std::size_t most = 0;
  for (const auto& [user, bytes] : needs) most = std::max(most, bytes);
  return most;
}

}  // namespace

std::uint8_t* SharedBuffer::reserve(const void* user, std::size_t bytes) {
  std::size_t& need = needs_[user];
  const bool shrinks = bytes < need;
  need = bytes;
  const std::size_t most = shrinks ? largest(needs_) : std::max(bytes, bytes_.size());
  if (most != bytes_.size()) {
    // A new vector, not a resize: one that shrinks keeps its capacity.
    std::vector<std::uint8_t>(most).swap(bytes_);
    ++generation_;
  }
  return bytes_.data();
}

void SharedBuffer::release(const void* user) {
  if (needs_.erase(user) == 0) return;
  const std::size_t most = largest(needs_);
  if (most == bytes_.size()) return;
  std::vector<std::uint8_t>(most).swap(bytes_);
  ++generation_;
}

}  // namespace ks
