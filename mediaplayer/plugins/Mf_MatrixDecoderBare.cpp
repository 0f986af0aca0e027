/*
 * Announces the decoded format from a newly built segment; width_ and height_ must be set before,
 * and the site gets a clone.
 */
#include "mediaplayer/plugins/Mf_MatrixDecoderBare.h"

#include "mediaplayer/output/DecodedOutput.h"
#include "mediaplayer/common/MediaRecords.h"

namespace ks {

void Mf_MatrixDecoderBare::announceOutputSegment() {
  outSegment_ = newRawVideoSegment(header_.get(), true);
  setRawVideo(*outSegment_, wantsRgb() ? "RGB/C3" : "YUY2/C2", width_, height_);
  if (site_) site_->decodedMediaSegment(outSegment_->clone());
}

}  // namespace ks
