// Polls for what another thread or process does, giving up after a
// generous time so that a fault ends the test instead of hanging it.
#pragma once

#include <chrono>
#include <thread>

namespace ks::test {

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace ks::test
