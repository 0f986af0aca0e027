// The built-in frame decoder for "MPEG4": xvidcore writes each picture
// straight into the owner's buffer as "RGB/C3" (B, G, R) or "YUY2/C2".
// Owned by a viewer and used by its thread only.
#pragma once

#include "mediaplayer/interfaces/MatrixDecoder.h"
#include "mediaplayer/xvid/XvidInstance.h"

namespace ks {

class Mx3_MPEG4MatrixDecoder : public MatrixDecoder {
 public:
  void init() override;
  const char* decoderName() const override { return "xvidcore"; }
  std::int32_t decodeSample(MediaSampleRec& sample, std::int32_t reserved) override;

 private:
  std::int32_t decodePacket(const std::uint8_t* data, std::size_t size);
  void resizeVideo(int width, int height);

  int width_ = 0;
  int height_ = 0;
  XvidInstance xvid_;
  bool headerPending_ = true;
};

}  // namespace ks
