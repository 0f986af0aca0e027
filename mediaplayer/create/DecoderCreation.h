// Creating a decoder for a stream header: the registries first (their
// interceptors, then the built-in names), then the fallbacks. Both
// functions open the decoder before they return, so its first
// announcements have reached the sink or site by then. Any thread; the
// decoder belongs to the caller's thread afterwards.
#pragma once

#include <memory>

#include "mediaplayer/interfaces/MatrixDecoder.h"
#include "mediaplayer/interfaces/MediaStreamDecoder.h"

namespace ks {

// Never null: "FF_" names fall back to the built-in FFmpeg stream decoder,
// "NS:" names and a missing header to a no-signal stream, "VideoPreview" to
// a pass-through stream, everything else to a codec-error stream.
std::unique_ptr<MediaStreamDecoder> createMediaStreamDecoder(std::unique_ptr<MX_DecodeStreamRec> config,
                                                             MediaStreamConfig* output, MediaStreamDecoderSite* site);

// Never null: a codec nothing decodes gets a frame decoder that does nothing.
std::unique_ptr<MatrixDecoder> createMatrixDecoder(std::unique_ptr<MX_DecodeStreamRec> config,
                                                   MatrixDecoderSite* site);

}  // namespace ks
