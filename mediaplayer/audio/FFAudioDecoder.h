// Audio decoder over libavcodec for G.726, G.711 µ-law and A-law, AMR
// narrowband and IMA ADPCM (AMV): each sample is one packet, every block it
// yields goes to the callback as interleaved 16-bit PCM. Owned by the
// compressed-audio renderer and used by its thread only; codec open and
// close take the process-wide static-initialisation lock.
#pragma once

#include <cstdint>
#include <memory>

#include "mediaplayer/interfaces/AudioDecoder.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace ks {

struct FFApi;

class FFAudioDecoder : public AudioDecoder {
 public:
  FFAudioDecoder();
  ~FFAudioDecoder() override;

  bool init() override;
  void decodeSample(MediaSampleRec& sample) override;
  virtual bool openCodec();

 protected:
  // Decodes through other libraries than the linked ones (the run-time
  // decoders); the table outlives the decoder.
  explicit FFAudioDecoder(const FFApi& api);
  // The library codec of a "CA:" format; AV_CODEC_ID_NONE when unknown.
  virtual int codecIdOf(const std::string& format) const;
  // The decoding call the warnings name.
  virtual const char* decodeCallName() const { return "avcodec_decode_audio2()"; }
  // Whether a refused open names the channel count.
  virtual bool openFailureNamesChannels() const { return false; }

 private:
  void closeCodec();
  // Sends the sample's bytes as one packet; the library's result.
  int send(const MediaSampleRec& sample);
  // Drains every block the packet just sent produced.
  void drain();

  const FFApi* api_;
  int codecId_ = 0;  // AVCodecID; none until init
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  bool open_ = false;
  std::unique_ptr<MediaSampleRec> output_;
};

}  // namespace ks
