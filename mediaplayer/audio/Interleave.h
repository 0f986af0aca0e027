// Turns a decoded libavcodec audio frame of any sample layout into
// interleaved signed 16-bit samples, rounding floats the way libswresample
// does, so the output matches what the ffmpeg tool writes for the same
// stream. Any thread.
#pragma once

struct AVFrame;

namespace ks {

class MediaPayload;

// False for a sample layout it does not know; `out` then holds nothing.
bool toInterleavedS16(const AVFrame& frame, MediaPayload& out);

}  // namespace ks
