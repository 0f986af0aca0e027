// The frame clock of one live stream: which samples of the channel's clips
// are due by a given time, pictures at the frame rate and audio blocks at the
// sample rate, each looping through its clip. A stream that falls more than a
// second behind (the thread was held up) moves its clock on instead of
// sending the backlog in a burst. Owned by its stream; one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "testpeer/clips/Clip.h"

namespace ks::peer {

class StreamClock {
 public:
  using Clock = std::chrono::steady_clock;

  struct Due {
    const ClipSample* sample;
    bool audio;
    std::int64_t index;          // count of samples of this kind so far
    Clock::time_point at;        // when it is due
  };

  // `clips` must outlive the clock.
  StreamClock(const ChannelClips& clips, Clock::time_point start);

  // Calls `emit` for every sample due by `now`, in time order.
  void take(Clock::time_point now, const std::function<void(const Due&)>& emit);

  // When the next sample is due.
  Clock::time_point nextDue() const;

 private:
  std::int64_t videoDue(std::int64_t n) const;  // ns from start
  std::int64_t audioDue() const;

  const ChannelClips& clips_;
  Clock::time_point start_;
  std::int64_t videoCount_ = 0;
  std::int64_t audioCount_ = 0;
  std::int64_t audioSamples_ = 0;  // sample frames sent so far
};

}  // namespace ks::peer
