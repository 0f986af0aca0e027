// What the two plug-in JPEG frame decoders share: an output segment made
// at init, the size the owner shows pictures at, markers of control
// samples handed to the site, and one picture per other sample. Owned by
// its owner and used by its thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mediafoundation/plugins/Mf_MatrixDecoderBare.h"

namespace ks {

class Mf_JpegDecoderBase : public Mf_MatrixDecoderBare {
 public:
  void init() override;
  std::int32_t decodeSample(MediaSampleRec& sample, std::int32_t reserved) override;
  void setOutputSize(std::int32_t width, std::int32_t height) override;

 protected:
  // Decodes one picture into the output buffer; the pictures written.
  virtual std::int32_t decodePicture(const std::uint8_t* data, std::size_t size) = 0;
  // Takes a new picture size and announces it ("RGB/C3").
  void announceSize(std::int32_t width, std::int32_t height);

  std::int32_t requestedWidth_ = 0;
  std::int32_t requestedHeight_ = 0;
};

}  // namespace ks
