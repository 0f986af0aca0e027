// The kind of a media sample, carried in its F field: a key frame, audio,
// a control sample (whose Marker child says what happened), or any other
// value a dependent frame. The wire keeps the numbers; code names them
// through these constants and helpers. Plain values: any thread.
#pragma once

#include <cstdint>

namespace ks {

enum MediaSampleKind : std::int32_t {
  kKeyFrameSample = 0,
  kAudioSample = 50,
  kControlSample = 200,
};

constexpr bool isKeyFrameSample(std::int32_t f) { return f == kKeyFrameSample; }
constexpr bool isAudioSample(std::int32_t f) { return f == kAudioSample; }
constexpr bool isControlSample(std::int32_t f) { return f == kControlSample; }
// A picture's coded data: a key frame or a dependent frame.
constexpr bool isPictureSample(std::int32_t f) { return !isAudioSample(f) && !isControlSample(f); }

}  // namespace ks
