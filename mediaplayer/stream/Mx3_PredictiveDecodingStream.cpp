/*
 * Decodes samples as they come, except in a backward run, where dependent ones wait until a sample
 * of kind 0 arrives. A failed decode is logged and the codec reopened.
 */
#include "mediaplayer/stream/Mx3_PredictiveDecodingStream.h"

#include "kscore/base/AssertionException.h"
#include "mediaplayer/common/MediaPlayerLog.h"
#include "mediaplayer/common/MediaRecords.h"

namespace ks {

Mx3_PredictiveDecodingStream::~Mx3_PredictiveDecodingStream() { queue_.clear(); }

void Mx3_PredictiveDecodingStream::inputSample(std::unique_ptr<MediaSampleRec> sample) {
  // Read now, because the sample is moved away before backward uses them.
  const std::int32_t kind = sample->F;
  const std::int32_t tag = kind == 200 && sample->Marker ? sample->Marker->Tag : 0;
  try {
    if (!runMode()) {
      decodeSample(std::move(sample));
    } else if (!config_->IsBkwd) {
      decodeSample(std::move(sample));
      output_->endOfRun();
    } else {
      backward(std::move(sample), kind, tag);
    }
  } catch (const AssertionException& e) {
    LOG4CPLUS_ERROR(mediaPlayerLogger(), "Xvid decode failed: " << assertionText(e));
    openDecoder();
  }
}

void Mx3_PredictiveDecodingStream::backward(std::unique_ptr<MediaSampleRec> sample, std::int32_t kind,
                                            std::int32_t tag) {
  if (kind != 0 && tag != 3) {
    queue_.push_back(std::move(sample));
    return;
  }
  if (tag == 3) queue_.clear();
  decodeSample(std::move(sample));
  while (!queue_.empty()) {
    // Backward runs deliver the latest picture first: arrivals P3, P2, P1, I0 are decoded as I0,
    // P1, P2, P3, each after the one it depends on.
    std::unique_ptr<MediaSampleRec> next = std::move(queue_.back());
    queue_.pop_back();
    decodeSample(std::move(next));
  }
  flushDecoder();
  output_->endOfRun();
}

}  // namespace ks
