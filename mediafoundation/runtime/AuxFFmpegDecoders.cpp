/*
 * Runs the player's FFmpeg frame, stream and audio decoders on the function table of a
 * Mf_AuxFFmpegLoader, which each subclass hands to its base when constructed. The factories test
 * the loader first, so no decoder is built on one that has failed. Those without an argument use
 * the shared loader instance.
 */
#include "mediafoundation/runtime/AuxFFmpegDecoders.h"

#include <string_view>

#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/common/ThreadObject.h"
#include "mediafoundation/plugins/MediaFoundationLog.h"
#include "mediafoundation/runtime/Mf_AuxFFmpegLoader.h"

namespace ks {

Mf_FFmpegThreadSpecific& Mf_FFmpegThreadSpecific::instance() {
  return threadObject<Mf_FFmpegThreadSpecific>("Mf_FFmpegThreadSpecific");
}

namespace ffaux {

Mf_FFmpegMatrixDecoder::Mf_FFmpegMatrixDecoder(const Mf_AuxFFmpegLoader& loader)
    : Mx3_FFmpegMatrixDecoder(loader.api()) {}

void Mf_FFmpegMatrixDecoder::init() {
  // A decoder may be opened without a header, so the log line falls back to an empty Id.
  LOG4CPLUS_INFO(mediaFoundationLogger(), (header_ ? header_->Id : std::string()) << " ffaux.here[fax]");
  Mx3_FFmpegMatrixDecoder::init();
}

Mf_FFmpegDecodingStream::Mf_FFmpegDecodingStream(const Mf_AuxFFmpegLoader& loader)
    : Mx3_FFmpegDecodingStream(loader.api()) {}

Mf_FFAudioDecoder::Mf_FFAudioDecoder(const Mf_AuxFFmpegLoader& loader) : FFAudioDecoder(loader.api()) {}

// Skips the first three characters unchecked and compares the rest exactly, case included, so
// "abcPCMA" gives A-law. A shorter format returns early because remove_prefix must not pass the
// end; exactly three characters leave an empty name, which matches nothing.
int Mf_FFAudioDecoder::codecIdOf(const std::string& format) const {
  std::string_view name(format);
  if (name.size() < 3) return AV_CODEC_ID_NONE;
  name.remove_prefix(3);
  if (name == "OggVorbis") return AV_CODEC_ID_VORBIS;
  if (name == "PCMA") return AV_CODEC_ID_PCM_ALAW;
  if (name == "PCMU") return AV_CODEC_ID_PCM_MULAW;
  return AV_CODEC_ID_NONE;
}

}  // namespace ffaux

// Null means the loader failed, so callers must test the result before use; the two factories
// below keep the same rule.
std::unique_ptr<MatrixDecoder> newAuxFFmpegMatrixDecoder(const Mf_AuxFFmpegLoader& loader) {
  if (loader.failed()) return nullptr;
  return std::make_unique<ffaux::Mf_FFmpegMatrixDecoder>(loader);
}

std::unique_ptr<MediaStreamDecoder> newAuxFFmpegDecodingStream(const Mf_AuxFFmpegLoader& loader) {
  if (loader.failed()) return nullptr;
  return std::make_unique<ffaux::Mf_FFmpegDecodingStream>(loader);
}

std::unique_ptr<AudioDecoder> newAuxFFAudioDecoder(const Mf_AuxFFmpegLoader& loader) {
  if (loader.failed()) return nullptr;
  return std::make_unique<ffaux::Mf_FFAudioDecoder>(loader);
}

std::unique_ptr<MatrixDecoder> newAuxFFmpegMatrixDecoder() {
  return newAuxFFmpegMatrixDecoder(Mf_AuxFFmpegLoader::instance());
}

std::unique_ptr<MediaStreamDecoder> newAuxFFmpegDecodingStream() {
  return newAuxFFmpegDecodingStream(Mf_AuxFFmpegLoader::instance());
}

std::unique_ptr<AudioDecoder> newAuxFFAudioDecoder() { return newAuxFFAudioDecoder(Mf_AuxFFmpegLoader::instance()); }

}  // namespace ks
