// The libjpeg plug-in frame decoder for "JPEG": each sample is one picture,
// decoded to blue, green, red rows straight into the owner's buffer, at
// the smallest reduced scale that stays larger than the size the owner
// shows it at. Owned by its owner and used by its thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "mediafoundation/plugins/Mf_JpegDecoderBase.h"

namespace ks {

class MediaStreamDecoder;

class Mf_JpegIjgDecoder : public Mf_JpegDecoderBase {
 public:
  Mf_JpegIjgDecoder();
  ~Mf_JpegIjgDecoder() override;

  void init() override;
  const char* decoderName() const override { return "libjpeg"; }

  // The scale divisor (1 to 32) for a picture `pictureWidth` wide shown at
  // width x height (0: not known).
  static int scaleDenominator(int pictureWidth, int width, int height);

 protected:
  std::int32_t decodePicture(const std::uint8_t* data, std::size_t size) override;

 private:
  struct Decompressor;
  void createDecompressor();

  std::unique_ptr<Decompressor> jpeg_;
};

std::unique_ptr<MatrixDecoder> newJpegIjgDecoder();
std::unique_ptr<MediaStreamDecoder> newJpegIjgStreamDecoder();

}  // namespace ks
