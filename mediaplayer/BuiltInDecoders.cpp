// The table of built-in decoders: which class each registry creates under
// which codec name. It lives above the decoders it names, so that the
// registries and interfaces below include none of them.
#include "kscore/base/ObjectFactory.h"
#include "mediaplayer/audio/FFAudioDecoder.h"
#include "mediaplayer/audio/FaadAudioDecoder.h"
#include "mediaplayer/audio/Mpg123AudioDecoder.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/ffmpeg/Mx3_FFmpegMatrixDecoder.h"
#include "mediaplayer/interfaces/DecoderFactories.h"
#include "mediaplayer/jpeg/Mx3_JpegDecodingStream.h"
#include "mediaplayer/jpeg/Mx3_JpegMatrixDecoder.h"
#include "mediaplayer/xvid/Mx3_MPEG4DecodingStream.h"
#include "mediaplayer/xvid/Mx3_MPEG4MatrixDecoder.h"

namespace ks {
namespace {

// Manager is deduced from the first argument, so this one helper serves all three registries;
// Product and Class must be spelled out, since no argument carries them. The new factory passes to
// the registry.
template <typename Product, typename Class, typename Manager>
void add(Manager& m, const char* name) {
  m.registerFactory(name, std::make_unique<DefaultObjectFactoryT<Product, Class>>());
}

}  // namespace

// JPEG and MPEG4 are registered again for matrix decoders below; the managers are separate, so the
// same name leads to a different class in each.
void addBuiltInDecoders(MediaStreamDecoderFactoryManager& m) {
  add<MediaStreamDecoder, Mx3_JpegDecodingStream>(m, "JPEG");
  add<MediaStreamDecoder, Mx3_MPEG4DecodingStream>(m, "MPEG4");
}

void addBuiltInDecoders(MatrixDecoderFactoryManager& m) {
  add<MatrixDecoder, Mx3_JpegMatrixDecoder>(m, "JPEG");
  add<MatrixDecoder, Mx3_FFmpegMatrixDecoder>(m, "FF_H263");
  add<MatrixDecoder, Mx3_FFmpegMatrixDecoder>(m, "FF_MPEG4");
  add<MatrixDecoder, Mx3_MPEG4MatrixDecoder>(m, "MPEG4");
  add<MatrixDecoder, Mx3_FFmpegMatrixDecoder>(m, "FF_H264");
}

// These are the names CompressedAudioRndrImpl::start() looks up after cutting the first three
// characters: "CA:FF_ALAW" asks for "FF_ALAW". Each FF_ name also needs a row in the codec table
// of FFAudioDecoder.cpp; without one the decoder is created but its init() returns false.
void addBuiltInDecoders(AudioDecoderFactoryManager& m) {
  add<AudioDecoder, FFAudioDecoder>(m, "FF_G726");
  add<AudioDecoder, FFAudioDecoder>(m, "FF_MULAW");
  add<AudioDecoder, FFAudioDecoder>(m, "FF_ALAW");
  add<AudioDecoder, FFAudioDecoder>(m, "FF_AMR_NB");
  add<AudioDecoder, FFAudioDecoder>(m, "FF_ADPCM");
  add<AudioDecoder, FaadAudioDecoder>(m, "AAC");
  add<AudioDecoder, FaadAudioDecoder>(m, "VV_AAC");
  add<AudioDecoder, Mpg123AudioDecoder>(m, "MPA");
}

}  // namespace ks
