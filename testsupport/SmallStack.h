// Runs a test's body on a thread of its own with a small stack, as a
// server started with `ulimit -s 256` has, and waits for it: what recurses
// as deep as something a peer built overflows it at once and ends the
// test program. The body's thread serves its own messages; what it opens
// lives and ends there.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

namespace ks::test {

constexpr std::size_t kServerStackBytes = 256 * 1024;

inline void runOnSmallStack(const std::function<void()>& body, std::size_t stackBytes = kServerStackBytes) {
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, stackBytes);
  pthread_t thread;
  const int failed = ::pthread_create(
      &thread, &attributes,
      [](void* run) -> void* {
        (*static_cast<const std::function<void()>*>(run))();
        return nullptr;
      },
      const_cast<std::function<void()>*>(&body));
  ::pthread_attr_destroy(&attributes);
  if (failed != 0)
    throw std::runtime_error("cannot start a thread of " + std::to_string(stackBytes) + " bytes of stack");
  ::pthread_join(thread, nullptr);
}

}  // namespace ks::test
