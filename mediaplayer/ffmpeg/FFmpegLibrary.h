// One-time set-up of libavcodec for every decoder of the process. Any thread.
#pragma once

#include <cstdarg>

namespace ks {

class FFVideoCore;

// Nothing needs registering in the linked library; kept so every FFmpeg
// decoder starts the same way and later set-up has one place.
void initFFmpegLibrary();
// The library's own diagnostics are dropped: decoders log their own texts.
void installFFmpegLogCallback();
void ffmpegLogCallback(void* context, int level, const char* format, va_list args);

// Opens the core for the codec; a codec that cannot be found or opened is
// logged at ERROR ("avcodec_find_decoder(): failed or ExtCodecInfo==NULL",
// "avcodec_open(): failed") and gives false.
bool openVideoCodec(FFVideoCore& core, int codecId);

}  // namespace ks
