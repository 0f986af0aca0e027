// Wakes the recorder's thread at the instant the next live sample is due,
// so a sample leaves when its time comes rather than at the next 10 ms tick
// of the recorder's timer (the message layer's timers go no finer than
// that). One timer descriptor watched in the thread's message wait.
// Owned by the recorder and used on its thread only.
#pragma once

#include <chrono>
#include <functional>

namespace ks::peer {

class StreamPacer {
 public:
  using Clock = std::chrono::steady_clock;

  // `onDue` runs on this thread when an instant given to armAt has come.
  // Raises AssertionException when the timer cannot be made or watched.
  explicit StreamPacer(std::function<void()> onDue);
  ~StreamPacer();
  StreamPacer(const StreamPacer&) = delete;
  StreamPacer& operator=(const StreamPacer&) = delete;

  // One wake-up at `at` (at once when it has passed), replacing the one
  // armed before.
  void armAt(Clock::time_point at);
  void disarm();

 private:
  void onReadable();

  std::function<void()> onDue_;
  int fd_ = -1;
  int watch_ = 0;
};

}  // namespace ks::peer
