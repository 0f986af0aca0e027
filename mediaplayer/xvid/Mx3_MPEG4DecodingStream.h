// The stream decoder for "MPEG4": xvidcore writes each picture into a frame
// buffer as "YV12/P3" (Y, then V, then U), which goes out as one sample per
// picture; every new layer size is announced first. Owned and driven like
// any stream decoder.
#pragma once

#include <cstdint>
#include <vector>

#include "mediaplayer/stream/Mx3_PredictiveDecodingStream.h"
#include "mediaplayer/xvid/Mx3_VideoPostProcess.h"
#include "mediaplayer/xvid/XvidInstance.h"

namespace ks {

class Mx3_MPEG4DecodingStream : public Mx3_PredictiveDecodingStream, protected Mx3_VideoPostProcess {
 public:
  void start() override;

 protected:
  void decodeSample(std::unique_ptr<MediaSampleRec> sample) override;
  // Named dec_init in its failure text.
  void openDecoder() override;
  void flushDecoder() override {}

 private:
  void inputDriverData(const std::uint8_t* block, std::size_t size, MediaSampleRec& ref);
  XvidInstance::Result dec_main(const std::uint8_t* data, std::size_t size);
  void resizeVideo(int width, int height);

  int width_ = 0;
  int height_ = 0;
  XvidInstance xvid_;
  std::vector<std::uint8_t> frame_;
  std::size_t pictureBytes_ = 0;
  bool headerPending_ = true;
};

}  // namespace ks
