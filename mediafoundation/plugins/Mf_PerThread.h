// The plug-in layer's state of one thread: the object model initialised
// once for the thread, and the picture buffer that the thread's wrapped
// stream decoders decode into. Owned by the thread's context (deleted when
// the thread's context ends, which uninitialises the object model); used
// only by its own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ks {

class Mf_ThreadSpecific {
 public:
  Mf_ThreadSpecific();
  ~Mf_ThreadSpecific();
  Mf_ThreadSpecific(const Mf_ThreadSpecific&) = delete;
  Mf_ThreadSpecific& operator=(const Mf_ThreadSpecific&) = delete;

  // The calling thread's state, created (and the object model initialised)
  // on first use.
  static Mf_ThreadSpecific& instance();

  // Grows only: at least `size` bytes afterwards.
  std::uint8_t* reserve(std::size_t size) {
    if (buffer_.size() < size) buffer_.resize(size);
    return buffer_.data();
  }
  std::uint8_t* data() { return buffer_.data(); }
  std::size_t capacity() const { return buffer_.size(); }

 private:
  std::vector<std::uint8_t> buffer_;
};

}  // namespace ks
