/*
 * Builds a fresh segment from the header and the current width_ and height_, so both must be set
 * before the call.
 */
#include "mediafoundation/plugins/Mf_MatrixDecoderBare.h"

#include "domainschema/RawVideoFormat.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/output/DecodedOutput.h"

namespace ks {

void Mf_MatrixDecoderBare::announceOutputSegment() {
  outSegment_ = newRawVideoSegment(header_.get(), true);
  setRawVideo(*outSegment_, wantsRgb() ? RawVideoFormat::kRGB : RawVideoFormat::kYUY2, width_, height_);
  announceOutput(outSegment_->clone());
}

}  // namespace ks
