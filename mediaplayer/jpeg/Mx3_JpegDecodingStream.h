// The stream decoder for "JPEG": every sample is a picture of its own,
// decoded as it arrives into "BGR888/C3" (rows of exactly 3 × width bytes).
// A picture the library rejects is saved to "err.jpg" for inspection.
// Owned and driven like any stream decoder.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mediaplayer/interfaces/MediaStreamDecoder.h"
#include "mediaplayer/jpeg/IjlImage.h"

namespace ks {

class Mx3_JpegDecodingStream : public MediaStreamDecoder {
 public:
  void start() override;
  void inputSample(std::unique_ptr<MediaSampleRec> sample) override;

 private:
  void decode(std::unique_ptr<MediaSampleRec> sample);

  std::vector<std::uint8_t> buffer_;
  std::unique_ptr<IjlImage> image_;
};

}  // namespace ks
