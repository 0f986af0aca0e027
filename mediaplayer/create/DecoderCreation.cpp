/*
 * Picks a decoder by the codec name in the stream header and opens it. The factory registry is
 * asked first; when it gives nothing, a fallback is made, so the callers get an object either way.
 * The config is only read while choosing and then moved into open().
 */
#include "mediaplayer/create/DecoderCreation.h"

#include <string>

#include "mediaplayer/common/MediaPlayerLog.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/create/FallbackStreams.h"
#include "mediaplayer/ffmpeg/Mx3_FFmpegDecodingStream.h"
#include "mediaplayer/interfaces/DecoderFactories.h"

namespace ks {
namespace {

// Empty without a config or a header; the registry is still asked then, with the empty name.
std::string codecOf(const MX_DecodeStreamRec* config) {
  return config && config->MediaSegment ? config->MediaSegment->Codec : std::string();
}

// Compares exactly three characters, so `prefix` must be three long.
bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, 3, prefix) == 0 && s.size() >= 3; }

}  // namespace

std::unique_ptr<MediaStreamDecoder> createMediaStreamDecoder(std::unique_ptr<MX_DecodeStreamRec> config,
                                                             MediaStreamConfig* output, MediaStreamDecoderSite* site) {
  const std::string codec = codecOf(config.get());
  std::unique_ptr<MediaStreamDecoder> decoder = MediaStreamDecoderFactoryManager::instance().create(codec);
  if (!decoder) {
    if (startsWith(codec, "FF_")) {
      decoder = std::make_unique<Mx3_FFmpegDecodingStream>();
    } else if (startsWith(codec, "NS:") || !(config && config->MediaSegment)) {
      // The header test also keeps a missing header, whose codec is empty, from ending as a codec
      // error.
      decoder = std::make_unique<Mx3_NoSignalStream>();
    } else if (codec == "VideoPreview") {
      decoder = std::make_unique<Mx3_PassthroughStream>();
    } else {
      // A header whose codec is, say, "XYZ" and which no factory takes ends here.
      decoder = std::make_unique<Mx3_CodecErrorStream>();
    }
  }
  // Gives the config away, so the choice above has to be finished by now.
  decoder->open(std::move(config), output, site);
  return decoder;
}

std::unique_ptr<MatrixDecoder> createMatrixDecoder(std::unique_ptr<MX_DecodeStreamRec> config,
                                                   MatrixDecoderSite* site) {
  const std::string codec = codecOf(config.get());
  std::unique_ptr<MatrixDecoder> decoder = MatrixDecoderFactoryManager::instance().create(codec);
  if (!decoder) {
    LOG4CPLUS_WARN(mediaPlayerLogger(), "Unable to create MatrixDecoder: " << codec);
    decoder = std::make_unique<DummyMatrixDecoder>();
  }
  decoder->open(std::move(config), site);
  return decoder;
}

}  // namespace ks
