/*
 * Sorts the samples of a JPEG stream: a control sample yields at most a marker for the site, audio
 * is dropped, and any other body goes to the subclass's decodePicture. The segment made by init is
 * the one announceSize fills in, so init must run before the first picture.
 */
#include "mediafoundation/plugins/Mf_JpegDecoderBase.h"

#include "domainschema/MediaSampleKind.h"
#include "domainschema/RawVideoFormat.h"
#include "mediaplayer/common/Body.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/output/DecodedOutput.h"

namespace ks {

void Mf_JpegDecoderBase::init() { outSegment_ = newRawVideoSegment(header_.get(), false); }

void Mf_JpegDecoderBase::setOutputSize(std::int32_t width, std::int32_t height) {
  requestedWidth_ = width;
  requestedHeight_ = height;
}

std::int32_t Mf_JpegDecoderBase::decodeSample(MediaSampleRec& sample, std::int32_t) {
  if (isControlSample(sample.F)) {
    if (sample.Marker) passMarker(*sample.Marker);
    return 0;
  }
  if (isAudioSample(sample.F)) return 0;
  return decodePicture(bodyBytes(sample.body), bodySize(sample.body));
}

void Mf_JpegDecoderBase::announceSize(std::int32_t width, std::int32_t height) {
  width_ = width;
  height_ = height;
  // The decoder keeps this segment and updates it at the next size change; the site gets its own
  // clone.
  setRawVideo(*outSegment_, RawVideoFormat::kRGB, width, height);
  announceOutput(outSegment_->clone());
}

}  // namespace ks
