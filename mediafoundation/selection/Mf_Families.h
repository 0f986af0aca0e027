// The decoders behind each selection choice for a codec, and whether the
// component a choice needs is installed. Any thread.
#pragma once

#include <memory>
#include <string>

#include "mediafoundation/selection/Mf_DecoderSelection.h"

namespace ks {

std::unique_ptr<MediaStreamDecoder> newChosenStreamDecoder(Mf_VideoChoice choice, const std::string& codec,
                                                           const Mf_AuxFFmpegLoader& loader);
std::unique_ptr<MatrixDecoder> newChosenFrameDecoder(Mf_VideoChoice choice, const std::string& codec,
                                                     const Mf_AuxFFmpegLoader& loader);
bool choiceInstalled(Mf_VideoChoice choice, const std::string& codec, const Mf_AuxFFmpegLoader& loader);

}  // namespace ks
