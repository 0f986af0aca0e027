/*
 * Maps a selection choice to a concrete decoder and tells whether the component behind it can be
 * used. The stream and the frame factory share their templates: a compile-time flag decides
 * whether a matrix decoder is returned as it is or wrapped in Mf_StreamDecoder. The run-time
 * FFmpeg and the JPEG plug-ins have separate functions for the two kinds instead. Selection calls
 * choiceInstalled() first and builds only a choice that passed; the factories themselves do not
 * repeat that test.
 */
#include "mediafoundation/selection/Mf_Families.h"

#include "mediafoundation/ds/Mf_Ds2MatrixDecoder.h"
#include "mediafoundation/mfx/Mf_MfxApi.h"
#include "mediafoundation/mfx/Mf_MfxMatrixDecoder.h"
#include "mediafoundation/standins/Mf_DecoderTransforms.h"
#include "mediafoundation/standins/Mf_DsH264Filter.h"
#include "mediafoundation/transform/Mf_TransformDecoders.h"
#include "mediafoundation/plugins/Mf_JpegIjgDecoder.h"
#include "mediafoundation/plugins/Mf_JpegTurboIppDecoder.h"
#include "mediafoundation/plugins/Mf_StreamDecoder.h"
#include "mediafoundation/runtime/AuxFFmpegDecoders.h"
#include "mediafoundation/runtime/Mf_AuxFFmpegLoader.h"

namespace ks {
namespace {

enum class MfCodec { kNone, kH264, kMpeg4, kJpeg };

// The names are matched exactly, and they must agree with those for which videoChoices() offers
// Media Foundation. A codec added there but not here would come out as kNone and yield a null
// decoder.
MfCodec mfCodec(const std::string& codec) {
  if (codec == "FF_H264") return MfCodec::kH264;
  if (codec == "MPEG4" || codec == "FF_MPEG4") return MfCodec::kMpeg4;
  if (codec == "JPEG") return MfCodec::kJpeg;
  return MfCodec::kNone;
}

// The tag argument picks the overload at compile time: false_type makes the matrix decoder itself,
// true_type makes the stream decoder around it.
template <typename T>
std::unique_ptr<MatrixDecoder> frameOrStream(std::false_type) {
  return std::make_unique<T>();
}
template <typename T>
std::unique_ptr<MediaStreamDecoder> frameOrStream(std::true_type) {
  return std::make_unique<Mf_StreamDecoder<T>>();
}

template <bool Stream>
auto newMfDecoder(MfCodec codec) -> decltype(frameOrStream<Mf_H264MatrixDecoder>(std::bool_constant<Stream>())) {
  switch (codec) {
    case MfCodec::kH264: return frameOrStream<Mf_H264MatrixDecoder>(std::bool_constant<Stream>());
    case MfCodec::kMpeg4: return frameOrStream<Mf_MPEG4MatrixDecoder>(std::bool_constant<Stream>());
    case MfCodec::kJpeg: return frameOrStream<Mf_JpegMatrixDecoder>(std::bool_constant<Stream>());
    case MfCodec::kNone: break;
  }
  return nullptr;
}

// Takes no codec, because selection offers the DirectShow choices for "FF_H264" alone.
template <bool Stream>
auto newDsDecoder(Mf_VideoChoice choice) -> decltype(frameOrStream<Mf_Ds2MatrixDecoder>(std::bool_constant<Stream>())) {
  const std::bool_constant<Stream> kind;
  switch (choice) {
    case Mf_VideoChoice::kDsMainConcept: return frameOrStream<Mf_Ds2MatrixDecoderMC>(kind);
    case Mf_VideoChoice::kDsCoreAvc: return frameOrStream<Mf_Ds2MatrixDecoder>(kind);
    case Mf_VideoChoice::kDsDivX: return frameOrStream<Mf_Ds2MatrixDecoderDivX>(kind);
    case Mf_VideoChoice::kDsElecard: return frameOrStream<Mf_Ds2MatrixDecoderElecard>(kind);
    case Mf_VideoChoice::kDsLav: return frameOrStream<Mf_Ds2MatrixDecoderLavFilter>(kind);
    default: return nullptr;
  }
}

// Gives null for a choice that is not a DirectShow filter, so a caller may dereference the result
// only after it has sorted out the five filter choices.
const com::CLSID* dsFilterClass(Mf_VideoChoice choice) {
  switch (choice) {
    case Mf_VideoChoice::kDsMainConcept: return &CLSID_CMCAVCVD;
    case Mf_VideoChoice::kDsCoreAvc: return &CLSID_CCoreAVCVD;
    case Mf_VideoChoice::kDsDivX: return &CLSID_CDivXAVCVD;
    case Mf_VideoChoice::kDsElecard: return &CLSID_CElecardAVCVD;
    case Mf_VideoChoice::kDsLav: return &CLSID_CLavFilterDecoder;
    default: return nullptr;
  }
}

}  // namespace

std::unique_ptr<MediaStreamDecoder> newChosenStreamDecoder(Mf_VideoChoice choice, const std::string& codec,
                                                           const Mf_AuxFFmpegLoader& loader) {
  switch (choice) {
    case Mf_VideoChoice::kMf: return newMfDecoder<true>(mfCodec(codec));
    case Mf_VideoChoice::kDsMainConcept:
    case Mf_VideoChoice::kDsCoreAvc:
    case Mf_VideoChoice::kDsDivX:
    case Mf_VideoChoice::kDsElecard:
    case Mf_VideoChoice::kDsLav: return newDsDecoder<true>(choice);
    // The Media SDK and JPEG branches ignore the codec name and rely on videoChoices() to pair
    // them with the right one: the Media SDK with "FF_H264", the JPEG libraries with "JPEG".
    case Mf_VideoChoice::kMfx: return std::make_unique<Mf_StreamDecoder<Mf_MfxMatrixDecoder>>();
    case Mf_VideoChoice::kMfxSoftware: return std::make_unique<Mf_StreamDecoder<Mf_MfxMatrixDecoderSw>>();
    case Mf_VideoChoice::kAuxFFmpeg: return newAuxFFmpegDecodingStream(loader);
    case Mf_VideoChoice::kJpegIjg: return newJpegIjgStreamDecoder();
    case Mf_VideoChoice::kJpegTurboIpp: return newJpegTurboIppStreamDecoder();
    default: return nullptr;
  }
}

std::unique_ptr<MatrixDecoder> newChosenFrameDecoder(Mf_VideoChoice choice, const std::string& codec,
                                                     const Mf_AuxFFmpegLoader& loader) {
  switch (choice) {
    case Mf_VideoChoice::kMf: return newMfDecoder<false>(mfCodec(codec));
    case Mf_VideoChoice::kDsMainConcept:
    case Mf_VideoChoice::kDsCoreAvc:
    case Mf_VideoChoice::kDsDivX:
    case Mf_VideoChoice::kDsElecard:
    case Mf_VideoChoice::kDsLav: return newDsDecoder<false>(choice);
    case Mf_VideoChoice::kMfx: return std::make_unique<Mf_MfxMatrixDecoder>();
    case Mf_VideoChoice::kMfxSoftware: return std::make_unique<Mf_MfxMatrixDecoderSw>();
    case Mf_VideoChoice::kAuxFFmpeg: return newAuxFFmpegMatrixDecoder(loader);
    case Mf_VideoChoice::kJpegIjg: return newJpegIjgDecoder();
    case Mf_VideoChoice::kJpegTurboIpp: return newJpegTurboIppDecoder();
    default: return nullptr;
  }
}

// The answer is worked out anew on each call, except for the run-time FFmpeg, whose outcome was
// fixed when the loader was constructed.
bool choiceInstalled(Mf_VideoChoice choice, const std::string& codec, const Mf_AuxFFmpegLoader& loader) {
  switch (choice) {
    case Mf_VideoChoice::kMf: {
      // The platform library has to load as well; a registered decoder class alone is not enough
      // to run the transform.
      if (!mf::loadMfplat()) return false;
      const MfCodec c = mfCodec(codec);
      // Whatever is neither H.264 nor MPEG-4 is tested against the JPEG class. That holds because
      // videoChoices() offers kMf for those three codecs only.
      return com::isClassRegistered(c == MfCodec::kH264    ? CLSID_CMSH264DecoderMFT
                                    : c == MfCodec::kMpeg4 ? CLSID_CMpeg4sDecMFT
                                                           : CLSID_CMJpegDecMFT);
    }
    case Mf_VideoChoice::kDsMainConcept:
    case Mf_VideoChoice::kDsCoreAvc:
    case Mf_VideoChoice::kDsDivX:
    case Mf_VideoChoice::kDsElecard:
    case Mf_VideoChoice::kDsLav:
      // Both the filter graph and the filter itself must be registered, as a DirectShow filter
      // runs inside a graph.
      return com::isClassRegistered(ds::CLSID_FilterGraph) && com::isClassRegistered(*dsFilterClass(choice));
    // The two Media SDK choices differ in the implementation they ask for, so the software one can
    // pass where the automatic one does not, and the other way round.
    case Mf_VideoChoice::kMfx: return mfxSessionOpens(MFX_IMPL_AUTO);
    case Mf_VideoChoice::kMfxSoftware: return mfxSessionOpens(MFX_IMPL_SOFTWARE);
    case Mf_VideoChoice::kAuxFFmpeg: return !loader.failed();
    case Mf_VideoChoice::kJpegIjg:
    // Reported as present without a test, so pick() stops at a JPEG library and tries nothing
    // after it.
    case Mf_VideoChoice::kJpegTurboIpp: return true;
    default: return false;
  }
}

}  // namespace ks
