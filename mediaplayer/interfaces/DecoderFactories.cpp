#include "mediaplayer/interfaces/DecoderFactories.h"

#include "kscore/base/KsMutex.h"
#include "mediaplayer/audio/FFAudioDecoder.h"
#include "mediaplayer/audio/FaadAudioDecoder.h"
#include "mediaplayer/audio/Mpg123AudioDecoder.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/ffmpeg/Mx3_FFmpegMatrixDecoder.h"
#include "mediaplayer/jpeg/Mx3_JpegDecodingStream.h"
#include "mediaplayer/jpeg/Mx3_JpegMatrixDecoder.h"
#include "mediaplayer/interfaces/VideoPreview.h"
#include "mediaplayer/xvid/Mx3_MPEG4DecodingStream.h"
#include "mediaplayer/xvid/Mx3_MPEG4MatrixDecoder.h"

namespace ks {
namespace {

template <typename Manager, typename Product, typename Class>
void add(Manager& m, const char* name) {
  m.registerFactory(name, std::make_unique<DefaultObjectFactoryT<Product, Class>>());
}

}  // namespace

MediaStreamDecoderFactoryManager& MediaStreamDecoderFactoryManager::instance() {
  static MediaStreamDecoderFactoryManager* slot = nullptr;
  return *lazyStatic(slot, [] {
    auto* m = new MediaStreamDecoderFactoryManager;
    add<MediaStreamDecoderFactoryManager, MediaStreamDecoder, Mx3_JpegDecodingStream>(*m, "JPEG");
    add<MediaStreamDecoderFactoryManager, MediaStreamDecoder, Mx3_MPEG4DecodingStream>(*m, "MPEG4");
    return m;
  });
}

MatrixDecoderFactoryManager& MatrixDecoderFactoryManager::instance() {
  static MatrixDecoderFactoryManager* slot = nullptr;
  return *lazyStatic(slot, [] {
    auto* m = new MatrixDecoderFactoryManager;
    add<MatrixDecoderFactoryManager, MatrixDecoder, Mx3_JpegMatrixDecoder>(*m, "JPEG");
    add<MatrixDecoderFactoryManager, MatrixDecoder, Mx3_FFmpegMatrixDecoder>(*m, "FF_H263");
    add<MatrixDecoderFactoryManager, MatrixDecoder, Mx3_FFmpegMatrixDecoder>(*m, "FF_MPEG4");
    add<MatrixDecoderFactoryManager, MatrixDecoder, Mx3_MPEG4MatrixDecoder>(*m, "MPEG4");
    add<MatrixDecoderFactoryManager, MatrixDecoder, Mx3_FFmpegMatrixDecoder>(*m, "FF_H264");
    return m;
  });
}

AudioDecoderFactoryManager& AudioDecoderFactoryManager::instance() {
  static AudioDecoderFactoryManager* slot = nullptr;
  return *lazyStatic(slot, [] {
    auto* m = new AudioDecoderFactoryManager;
    using M = AudioDecoderFactoryManager;
    add<M, AudioDecoder, FFAudioDecoder>(*m, "FF_G726");
    add<M, AudioDecoder, FFAudioDecoder>(*m, "FF_MULAW");
    add<M, AudioDecoder, FFAudioDecoder>(*m, "FF_ALAW");
    add<M, AudioDecoder, FFAudioDecoder>(*m, "FF_AMR_NB");
    add<M, AudioDecoder, FFAudioDecoder>(*m, "FF_ADPCM");
    add<M, AudioDecoder, FaadAudioDecoder>(*m, "AAC");
    add<M, AudioDecoder, FaadAudioDecoder>(*m, "VV_AAC");
    add<M, AudioDecoder, Mpg123AudioDecoder>(*m, "MPA");
    return m;
  });
}

VideoPreviewProviderFactoryManager& VideoPreviewProviderFactoryManager::instance() {
  static VideoPreviewProviderFactoryManager* slot = nullptr;
  return *lazyStatic(slot, [] { return new VideoPreviewProviderFactoryManager; });
}

}  // namespace ks
