// The scratch memory the vision units of one thread share: twelve byte
// buffers that only grow. A unit keeps nothing in them from one picture to
// the next; it grows a buffer to what it needs and then takes its pointers,
// since growing may move a buffer. Kept in the thread's attributes under
// "DxVr_ThreadSpecific" and deleted with them; used only by its own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ks {

class DxVr_ThreadSpecific {
 public:
  static constexpr int kBuffers = 12;
  // The roles the units give the buffers.
  static constexpr int kGrey = 0;      // the grey working image (YUY2: then its chroma planes)
  static constexpr int kScratch = 1;   // colour and intermediate pictures, update masks
  static constexpr int kGradientX = 8;
  static constexpr int kGradientY = 9;
  static constexpr int kText = 11;     // texts, grey-level counters

  // The calling thread's block, made on its first request.
  static DxVr_ThreadSpecific& current();

  // Buffer `index` with at least `bytes` bytes.
  std::uint8_t* reserve(int index, std::size_t bytes);
  std::uint8_t* data(int index) { return buffers_[index].data(); }
  std::size_t capacity(int index) const { return buffers_[index].size(); }

 private:
  std::vector<std::uint8_t> buffers_[kBuffers];
};

}  // namespace ks
