// The process-wide registries from which decoders and preview providers are
// created by name: interceptors first, then the factory registered under
// exactly the name. Each is created, with its built-in registrations, on
// first use and lives until the process ends. Any thread; each registry
// locks its own mutex around a lookup.
#pragma once

#include "kscore/base/ObjectFactory.h"
#include "mediaplayer/interfaces/AudioDecoder.h"
#include "mediaplayer/interfaces/MatrixDecoder.h"
#include "mediaplayer/interfaces/MediaStreamDecoder.h"
#include "mediaplayer/interfaces/VideoPreview.h"

namespace ks {

// "JPEG" and "MPEG4".
class MediaStreamDecoderFactoryManager : public ObjectFactoryManager<MediaStreamDecoder> {
 public:
  static MediaStreamDecoderFactoryManager& instance();
};

// "JPEG", "FF_H263", "FF_MPEG4", "MPEG4", "FF_H264".
class MatrixDecoderFactoryManager : public ObjectFactoryManager<MatrixDecoder> {
 public:
  static MatrixDecoderFactoryManager& instance();
};

// "FF_G726", "FF_MULAW", "FF_ALAW", "FF_AMR_NB", "FF_ADPCM", "AAC", "VV_AAC", "MPA".
class AudioDecoderFactoryManager : public ObjectFactoryManager<AudioDecoder> {
 public:
  static AudioDecoderFactoryManager& instance();
};

// Empty: no preview provider is built in.
class VideoPreviewProviderFactoryManager : public ObjectFactoryManager<VideoPreviewProvider> {
 public:
  static VideoPreviewProviderFactoryManager& instance();
};

// The built-in decoders each registry starts with. The table is kept above
// the decoders it names (mediaplayer/BuiltInDecoders.cpp), so that the
// registries include none of them.
void addBuiltInDecoders(MediaStreamDecoderFactoryManager& m);
void addBuiltInDecoders(MatrixDecoderFactoryManager& m);
void addBuiltInDecoders(AudioDecoderFactoryManager& m);

}  // namespace ks
