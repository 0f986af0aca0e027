// A flag set for the length of a scope: the viewers mark the time a new
// decoder is being opened, when its announcements must not reach the
// decoder it replaces. Used on one thread.
#pragma once

namespace ks {

class Nm_ScopedFlag {
 public:
  explicit Nm_ScopedFlag(bool& flag) : flag_(flag) { flag_ = true; }
  ~Nm_ScopedFlag() { flag_ = false; }
  Nm_ScopedFlag(const Nm_ScopedFlag&) = delete;
  Nm_ScopedFlag& operator=(const Nm_ScopedFlag&) = delete;

 private:
  bool& flag_;
};

}  // namespace ks
