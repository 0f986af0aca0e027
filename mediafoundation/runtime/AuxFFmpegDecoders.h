// The decoders over the run-time FFmpeg (namespace ks::ffaux): a frame
// decoder and a stream decoder for the video codecs of the built-in FFmpeg
// decoders, and an audio decoder for "OggVorbis", "PCMA" and "PCMU". They
// decode exactly as the built-in ones, through the run-time libraries'
// entry points. Owned and driven like any decoder of their kind.
#pragma once

#include <memory>

#include "mediaplayer/audio/FFAudioDecoder.h"
#include "mediaplayer/common/ThreadScratch.h"
#include "mediaplayer/ffmpeg/Mx3_FFmpegDecodingStream.h"
#include "mediaplayer/ffmpeg/Mx3_FFmpegMatrixDecoder.h"

namespace ks {

class Mf_AuxFFmpegLoader;

// The run-time decoders' deinterlacing scratch of one thread, owned by the
// thread's context.
class Mf_FFmpegThreadSpecific : public Mx3_ThreadSpecific {
 public:
  static Mf_FFmpegThreadSpecific& instance();
};

namespace ffaux {

class Mf_FFmpegMatrixDecoder : public Mx3_FFmpegMatrixDecoder {
 public:
  explicit Mf_FFmpegMatrixDecoder(const Mf_AuxFFmpegLoader& loader);
  void init() override;
  const char* decoderName() const override { return "run-time FFmpeg"; }

 protected:
  Mx3_ThreadSpecific& deinterlaceScratch() override { return Mf_FFmpegThreadSpecific::instance(); }
  bool announcesCodedSize() const override { return true; }
};

class Mf_FFmpegDecodingStream : public Mx3_FFmpegDecodingStream {
 public:
  explicit Mf_FFmpegDecodingStream(const Mf_AuxFFmpegLoader& loader);

 protected:
  Mx3_ThreadSpecific& deinterlaceScratch() override { return Mf_FFmpegThreadSpecific::instance(); }
};

class Mf_FFAudioDecoder : public FFAudioDecoder {
 public:
  explicit Mf_FFAudioDecoder(const Mf_AuxFFmpegLoader& loader);

 protected:
  int codecIdOf(const std::string& format) const override;
  const char* decodeCallName() const override { return "avcodec_decode_audio4()"; }
  bool openFailureNamesChannels() const override { return true; }
};

}  // namespace ffaux

// Null when the run-time libraries did not load. The loader defaults to
// the process's.
std::unique_ptr<MatrixDecoder> newAuxFFmpegMatrixDecoder();
std::unique_ptr<MediaStreamDecoder> newAuxFFmpegDecodingStream();
std::unique_ptr<AudioDecoder> newAuxFFAudioDecoder();
std::unique_ptr<MatrixDecoder> newAuxFFmpegMatrixDecoder(const Mf_AuxFFmpegLoader& loader);
std::unique_ptr<MediaStreamDecoder> newAuxFFmpegDecodingStream(const Mf_AuxFFmpegLoader& loader);
std::unique_ptr<AudioDecoder> newAuxFFAudioDecoder(const Mf_AuxFFmpegLoader& loader);

}  // namespace ks
