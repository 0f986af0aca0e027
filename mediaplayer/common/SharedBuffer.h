// A buffer that the decoders or viewers of one thread share, since they
// never use it at the same time (the frame decoders' output, a scratch
// picture, a deinterlaced plane): as large as the largest of their needs
// now, and no larger, so that what it holds is what their payers pay for,
// and it goes once the last of them does. A change of size moves it and
// counts a new generation, so a user re-points what writes into it only
// when the generation it used has passed. Owned by what its users share;
// used on its thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace ks {

class SharedBuffer {
 public:
  // At least `bytes` for `user` (not owned), until it asks again or lets go.
  std::uint8_t* reserve(const void* user, std::size_t bytes);
  void release(const void* user);

  std::uint8_t* data() { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  int generation() const { return generation_; }

 private:
  std::map<const void*, std::size_t> needs_;
  std::vector<std::uint8_t> bytes_;
  int generation_ = 0;
};

}  // namespace ks
