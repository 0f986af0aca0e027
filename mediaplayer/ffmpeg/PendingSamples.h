// The input samples of a stream decoder whose pictures the codec may still
// hand out, each under the tag its blocks were sent with. A codec that
// reorders pictures (B-frames) hands a picture out some samples after its
// own; through the tag the picture still gets its own sample's time, kind,
// digest and children. Owned by its decoder and used by its thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

namespace ks {

class MediaSampleRec;

class PendingSamples {
 public:
  PendingSamples();
  ~PendingSamples();
  PendingSamples(const PendingSamples&) = delete;
  PendingSamples& operator=(const PendingSamples&) = delete;

  // Holds the sample under a new tag, which is returned. Its WM is checked
  // now, while its body is there; the body goes with sent().
  std::int64_t hold(std::unique_ptr<MediaSampleRec> sample);
  // The sample held last.
  MediaSampleRec& newest();
  // The newest sample's blocks have gone to the codec: its body is dropped.
  void sent();
  // The sample a picture of this tag was coded in. A tag no longer held
  // (a picture the codec made up) gets the newest sample; null only while
  // nothing is held.
  MediaSampleRec* find(std::int64_t tag);
  void clear();
  std::size_t size() const { return held_.size(); }

  // H.264 holds back at most 16 pictures for reordering; the rest is room
  // for samples that yield no picture (damaged, or parameter sets only).
  static constexpr std::size_t kMaxHeld = 32;

 private:
  struct Held {
    std::int64_t tag;
    std::unique_ptr<MediaSampleRec> sample;
    bool used;
  };
  std::deque<Held> held_;
  std::int64_t nextTag_ = 0;
};

}  // namespace ks
