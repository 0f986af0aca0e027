// The built-in frame decoder for "FF_H263", "FF_MPEG4" and "FF_H264":
// libavcodec through the shared video core, each picture converted once
// into the owner's buffer as "RGB/C3" (B, G, R) or "YUY2/C2". Owned by a
// viewer and used by its thread only.
#pragma once

#include "mediaplayer/common/Body.h"
#include "mediaplayer/ffmpeg/FFVideoCore.h"
#include "mediaplayer/interfaces/MatrixDecoder.h"

namespace ks {

class Mx3_ThreadSpecific;

class Mx3_FFmpegMatrixDecoder : public MatrixDecoder {
 public:
  Mx3_FFmpegMatrixDecoder();
  // What it reserved of its thread's scratch goes with it.
  ~Mx3_FFmpegMatrixDecoder() override;

  // The library codec for a frame decoder's codec name; AV_CODEC_ID_NONE
  // for other names.
  static AVCodecID codecIdOf(const std::string& codec);

  void init() override;
  std::int32_t decodeSample(MediaSampleRec& sample, std::int32_t reserved) override;
  std::int32_t endOfStream() override;
  const char* decoderName() const override { return "built-in FFmpeg"; }

 protected:
  // Decodes through other libraries than the linked ones (the run-time
  // decoders); the table outlives the decoder.
  explicit Mx3_FFmpegMatrixDecoder(const FFApi& api);

  virtual void openDecoder();
  // Where deinterlaced luma planes go.
  virtual Mx3_ThreadSpecific& deinterlaceScratch();
  // True: a new output segment is announced after any accepted block whose
  // coded size differs from the current one, before a picture comes out.
  virtual bool announcesCodedSize() const { return false; }

 private:
  // One block, with the codec header in front when it has not gone in yet.
  std::int32_t decodePacket(CodecHeaderBytes head, const std::uint8_t* data, std::size_t size,
                            const MediaSampleRec& ref);
  // Writes every picture the codec has ready; the number written.
  std::int32_t writePictures();
  void announce(const FFPicture& picture);
  bool writePicture(const FFPicture& picture);

  FFVideoCore core_;
  AVCodecID codecId_ = AV_CODEC_ID_NONE;
  bool announcePending_ = true;
  bool keySeen_ = false;
  bool headerPending_ = true;
  Mx3_ThreadSpecific* deinterlace_ = nullptr;
};

}  // namespace ks
