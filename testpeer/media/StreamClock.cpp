/*
 * Works out due times by counting: each follows from the number of frames or sample frames already
 * sent, not from adding intervals, so rounding errors do not pile up. take() merges pictures and
 * audio by due time and advances the counters, and nextDue() reads the same counters to say how
 * long a caller can wait.
 */
#include "testpeer/media/StreamClock.h"

#include <limits>

namespace ks::peer {
namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;
constexpr std::int64_t kMaxLagNs = kNsPerSecond;

}  // namespace

StreamClock::StreamClock(const ChannelClips& clips, Clock::time_point start) : clips_(clips), start_(start) {}

// Multiplying before dividing keeps long runs exact: at 30 fps frame 1 is due at 33333333 ns and
// frame 30 at exactly 1000000000 ns.
std::int64_t StreamClock::videoDue(std::int64_t n) const { return n * kNsPerSecond / clips_.video.fps; }

std::int64_t StreamClock::audioDue() const {
  if (!clips_.audio || clips_.audio->blocks.empty()) return std::numeric_limits<std::int64_t>::max();
  return audioSamples_ * kNsPerSecond / clips_.audio->sampleRate;
}

StreamClock::Clock::time_point StreamClock::nextDue() const {
  return start_ + std::chrono::nanoseconds(std::min(videoDue(videoCount_), audioDue()));
}

void StreamClock::take(Clock::time_point now, const std::function<void(const Due&)>& emit) {
  std::int64_t elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_).count();
  const std::int64_t next = std::min(videoDue(videoCount_), audioDue());
  if (elapsed - next > kMaxLagNs) {
    // Shifting the start makes the oldest unsent sample due now. With next at 5 s and elapsed at 8
    // s, the start moves by 3 s and elapsed becomes 5 s, while the counts and loop positions carry
    // on unchanged.
    start_ += std::chrono::nanoseconds(elapsed - next);
    elapsed = next;
  }
  const auto& frames = clips_.video.frames;
  for (;;) {
    const std::int64_t v = frames.empty() ? std::numeric_limits<std::int64_t>::max() : videoDue(videoCount_);
    const std::int64_t a = audioDue();
    const std::int64_t due = std::min(v, a);
    if (due > elapsed) return;
    // On a tie the picture goes first and the audio block follows on the next turn.
    if (v <= a) {
      const ClipSample& s = frames[static_cast<std::size_t>(videoCount_ % static_cast<std::int64_t>(frames.size()))];
      emit(Due{&s, false, videoCount_++, start_ + std::chrono::nanoseconds(v)});
    } else {
      const auto& blocks = clips_.audio->blocks;
      const ClipSample& s = blocks[static_cast<std::size_t>(audioCount_ % static_cast<std::int64_t>(blocks.size()))];
      emit(Due{&s, true, audioCount_++, start_ + std::chrono::nanoseconds(a)});
      audioSamples_ += s.duration;
    }
  }
}

}  // namespace ks::peer
