/*
 * Shared part of JPEG frame decoders: it sorts samples by kind, hands picture bytes to
 * decodePicture and reports the output size to the site. init must run before announceSize, which
 * writes into the segment made there.
 */
#include "mediaplayer/plugins/Mf_JpegDecoderBase.h"

#include "mediaplayer/common/Body.h"
#include "mediaplayer/output/DecodedOutput.h"
#include "mediaplayer/common/MediaRecords.h"

namespace ks {

void Mf_JpegDecoderBase::init() { outSegment_ = newRawVideoSegment(header_.get(), false); }

void Mf_JpegDecoderBase::setOutputSize(std::int32_t width, std::int32_t height) {
  requestedWidth_ = width;
  requestedHeight_ = height;
}

// Kinds 200 and 50 return 0 without decoding; otherwise the result is decodePicture's own.
std::int32_t Mf_JpegDecoderBase::decodeSample(MediaSampleRec& sample, std::int32_t) {
  if (sample.F == 200) {
    if (sample.Marker && site_) site_->markerSample(*sample.Marker);
    return 0;
  }
  if (sample.F == 50) return 0;
  return decodePicture(bodyBytes(sample.body), bodySize(sample.body));
}

void Mf_JpegDecoderBase::announceSize(std::int32_t width, std::int32_t height) {
  width_ = width;
  height_ = height;
  setRawVideo(*outSegment_, "RGB/C3", width, height);
  if (site_) site_->decodedMediaSegment(outSegment_->clone());
}

}  // namespace ks
