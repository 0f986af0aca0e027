// The calling thread's scratch memory for the imaging facade: four byte
// buffers that only grow and serve every later call of that thread. Kept
// in the thread's attributes under "Wtk_ThreadSpecific" and deleted with
// them. Used only by its own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ks {

class Wtk_ThreadSpecific {
 public:
  static constexpr int kBuffers = 4;

  // The calling thread's block, made on its first request.
  static Wtk_ThreadSpecific& current();

  // Buffer `index` with at least `bytes` bytes; `clear` zeroes the first `bytes`.
  std::uint8_t* reserve(int index, std::size_t bytes, bool clear = false);
  std::size_t capacity(int index) const { return buffers_[index].size(); }

 private:
  std::vector<std::uint8_t> buffers_[kBuffers];
};

}  // namespace ks
