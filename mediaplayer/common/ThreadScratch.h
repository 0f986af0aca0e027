// Scratch memory shared by the decoders of one thread (the deinterlaced
// luma plane). Owned by the thread's context, which deletes it when the
// thread ends; used only within one decode call, so no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "kscore/base/VariantAttribute.h"

namespace ks {

class Mx3_ThreadSpecific {
 public:
  // The calling thread's buffer, created empty on first use.
  static Mx3_ThreadSpecific& instance();

  // Grows only: the buffer holds at least `size` bytes afterwards.
  std::uint8_t* reserve(std::size_t size) {
    if (bytes_.size() < size) bytes_.resize(size);
    return bytes_.data();
  }
  std::uint8_t* data() { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace ks
