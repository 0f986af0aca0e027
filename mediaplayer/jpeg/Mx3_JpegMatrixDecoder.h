// The built-in frame decoder for "JPEG": each picture is read straight into
// the owner's buffer as "RGB/C3" (B, G, R), at the smallest of the whole,
// half, quarter and eighth sizes that is still larger than the size the
// owner shows it at. Owned by a viewer and used by its thread only.
#pragma once

#include <memory>

#include "mediaplayer/interfaces/MatrixDecoder.h"
#include "mediaplayer/jpeg/IjlImage.h"

namespace ks {

class Mx3_JpegMatrixDecoder : public MatrixDecoder {
 public:
  void init() override;
  const char* decoderName() const override { return "built-in JPEG"; }
  // Always 0: the picture is reported through the site.
  std::int32_t decodeSample(MediaSampleRec& sample, std::int32_t reserved) override;
  void setOutputSize(std::int32_t width, std::int32_t height) override;

 private:
  void decodePicture(MediaSampleRec& sample);

  std::int32_t jpegWidth_ = 0;
  std::int32_t jpegHeight_ = 0;
  std::int32_t requestedWidth_ = 0;
  std::int32_t requestedHeight_ = 0;
  std::int32_t readMode_ = ijl::IJL_JBUFF_READWHOLEIMAGE;
  bool sizeRequestChanged_ = false;
  std::unique_ptr<IjlImage> image_;
};

}  // namespace ks
