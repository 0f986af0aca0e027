// The process's file-creation mask set for a scope, so a test of who may
// read a new file sees what most systems make (0644 files, 0755 folders
// with 022) whatever the mask of the machine running it. Process-wide: for
// the test's thread while no other thread makes files; children started in
// the scope inherit it.
#pragma once

#include <sys/stat.h>

namespace ks::test {

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask = 022) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

}  // namespace ks::test
