// The built-in stream decoder for every "FF_" codec name: libavcodec
// through the shared video core, pictures out as "YV12/P3" samples (Y, then
// V, then U). Owned and driven like any stream decoder.
#pragma once

#include <cstdint>

#include "mediaplayer/common/Body.h"
#include "mediaplayer/ffmpeg/FFVideoCore.h"
#include "mediaplayer/ffmpeg/PendingSamples.h"
#include "mediaplayer/stream/Mx3_PredictiveDecodingStream.h"

namespace ks {

class Mx3_ThreadSpecific;
struct FFPicture;

class Mx3_FFmpegDecodingStream : public Mx3_PredictiveDecodingStream {
 public:
  Mx3_FFmpegDecodingStream();
  // What it reserved of its thread's scratch goes with it.
  ~Mx3_FFmpegDecodingStream() override;

  // The library codec of an "FF_" name; null for names outside the table.
  static const char* libraryCodecName(const std::string& codec);

  void start() override;
  // Hands out the pictures the codec still holds.
  void endOfStream() override;

 protected:
  // Decodes through other libraries than the linked ones (the run-time
  // decoders); the table outlives the decoder.
  explicit Mx3_FFmpegDecodingStream(const FFApi& api);
  // Where deinterlaced luma planes go.
  virtual Mx3_ThreadSpecific& deinterlaceScratch();

  void decodeSample(std::unique_ptr<MediaSampleRec> sample) override;
  void openDecoder() override;
  void flushDecoder() override;

 private:
  // One block, with the codec header in front when it has not gone in yet.
  void decodeBlock(CodecHeaderBytes head, const std::uint8_t* data, std::size_t size, std::int64_t tag,
                   const MediaSampleRec& ref);
  // Every picture the codec has ready, each as a sample of its own input.
  void emitPictures();
  void emit(const FFPicture& picture, MediaSampleRec& input);
  // Hands out what the codec holds and forgets the stream's state, for a
  // new start with a key frame.
  void drainCodec();

  FFVideoCore core_;
  PendingSamples pending_;
  AVCodecID codecId_ = AV_CODEC_ID_NONE;
  bool formatChanged_ = true;
  bool keySeen_ = false;
  bool headerPending_ = true;
  std::size_t lumaBytes_ = 0;
  std::size_t pictureBytes_ = 0;
  Mx3_ThreadSpecific* deinterlace_ = nullptr;
};

}  // namespace ks
