// Scratch memory shared by the decoders of one thread (the deinterlaced
// luma plane), as large as the largest need of the decoders that use it
// now (SharedBuffer.h): a worker thread that lives on keeps nothing of a
// decoder that went. Owned by the thread's context, which deletes it when
// the thread ends; used only within one decode call, so no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "kscore/base/VariantAttribute.h"
#include "mediaplayer/common/SharedBuffer.h"

namespace ks {

class Mx3_ThreadSpecific {
 public:
  // The calling thread's buffer, created empty on first use.
  static Mx3_ThreadSpecific& instance();

  // At least `size` bytes for `user` until it asks again or lets go.
  std::uint8_t* reserve(const void* user, std::size_t size) { return bytes_.reserve(user, size); }
  void release(const void* user) { bytes_.release(user); }
  std::uint8_t* data() { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }

 private:
  SharedBuffer bytes_;
};

}  // namespace ks
