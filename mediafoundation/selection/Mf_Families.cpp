#include "mediafoundation/selection/Mf_Families.h"

#include "mediaplayer/plugins/Mf_JpegIjgDecoder.h"
#include "mediaplayer/plugins/Mf_JpegTurboIppDecoder.h"
#include "mediaplayer/runtime/AuxFFmpegDecoders.h"
#include "mediaplayer/runtime/Mf_AuxFFmpegLoader.h"

namespace ks {

std::unique_ptr<MediaStreamDecoder> newChosenStreamDecoder(Mf_VideoChoice choice, const Mf_AuxFFmpegLoader& loader) {
  switch (choice) {
    case Mf_VideoChoice::kAuxFFmpeg: return newAuxFFmpegDecodingStream(loader);
    case Mf_VideoChoice::kJpegIjg: return newJpegIjgStreamDecoder();
    case Mf_VideoChoice::kJpegTurboIpp: return newJpegTurboIppStreamDecoder();
    default: return nullptr;
  }
}

std::unique_ptr<MatrixDecoder> newChosenFrameDecoder(Mf_VideoChoice choice, const Mf_AuxFFmpegLoader& loader) {
  switch (choice) {
    case Mf_VideoChoice::kAuxFFmpeg: return newAuxFFmpegMatrixDecoder(loader);
    case Mf_VideoChoice::kJpegIjg: return newJpegIjgDecoder();
    case Mf_VideoChoice::kJpegTurboIpp: return newJpegTurboIppDecoder();
    default: return nullptr;
  }
}

bool choiceInstalled(Mf_VideoChoice choice, const Mf_AuxFFmpegLoader& loader) {
  switch (choice) {
    case Mf_VideoChoice::kAuxFFmpeg: return !loader.failed();
    case Mf_VideoChoice::kJpegIjg:
    case Mf_VideoChoice::kJpegTurboIpp: return true;
    default: return false;
  }
}

}  // namespace ks
