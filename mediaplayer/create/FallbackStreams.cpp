/*
 * Stands in for a real decoder: start republishes the header, and samples are forwarded, all or
 * only control ones. In run mode the start and each control sample are followed by endOfRun.
 */
#include "mediaplayer/create/FallbackStreams.h"

#include "domainschema/MediaSampleKind.h"
#include "mediaplayer/common/MediaRecords.h"

namespace ks {

void Mx3_NoSignalStream::announce(const char* codec) {
  if (header_) {
    // A clone, so that a changed codec name leaves the stream's own header as it was.
    outSegment_ = header_->clone();
    if (codec) outSegment_->Codec = codec;
    output_->outputSegment(std::move(outSegment_));
  }
  if (runMode()) output_->endOfRun();
}

void Mx3_NoSignalStream::start() { announce(nullptr); }

void Mx3_NoSignalStream::inputSample(std::unique_ptr<MediaSampleRec> sample) {
  if (!isControlSample(sample->F)) return;
  output_->outputSample(std::move(sample));
  if (runMode()) output_->endOfRun();
}

void Mx3_CodecErrorStream::start() { announce("NS:CodecError"); }

void Mx3_PassthroughStream::inputSample(std::unique_ptr<MediaSampleRec> sample) {
  // Read before the move, which leaves `sample` null.
  const bool control = isControlSample(sample->F);
  output_->outputSample(std::move(sample));
  if (control && runMode()) output_->endOfRun();
}

}  // namespace ks
