#include "mediaplayer/ffmpeg/PendingSamples.h"

#include "kscore/base/AssertionException.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/digest/SampleDigest.h"

namespace ks {

PendingSamples::PendingSamples() = default;

PendingSamples::~PendingSamples() = default;

std::int64_t PendingSamples::hold(std::unique_ptr<MediaSampleRec> sample) {
  // Samples whose picture has come out are dropped in order; one that never
  // gives a picture goes once the window has passed it.
  while (!held_.empty() && (held_.front().used || held_.size() >= kMaxHeld)) held_.pop_front();
  if (sample->WM) watermarkSample(*sample, true);
  const std::int64_t tag = nextTag_++;
  held_.push_back(Held{tag, std::move(sample), false});
  return tag;
}

MediaSampleRec& PendingSamples::newest() {
  KS_CHECK(!held_.empty(), "!held_.empty() && \"no sample held\"");
  return *held_.back().sample;
}

void PendingSamples::sent() {
  if (!held_.empty()) held_.back().sample->body = MediaPayload();
}

MediaSampleRec* PendingSamples::find(std::int64_t tag) {
  if (held_.empty()) return nullptr;
  // Tags rise from front to back, so the tag's place is known.
  const std::int64_t first = held_.front().tag;
  Held* h = &held_.back();
  if (tag >= first && tag - first < static_cast<std::int64_t>(held_.size())) {
    Held& candidate = held_[static_cast<std::size_t>(tag - first)];
    if (candidate.tag == tag) h = &candidate;
  }
  h->used = true;
  return h->sample.get();
}

void PendingSamples::clear() { held_.clear(); }

}  // namespace ks
