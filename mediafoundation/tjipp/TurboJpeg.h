// The player's own TurboJPEG-style codec: baseline JPEG pictures with a
// JFIF segment, two quantisation and four Huffman tables at most, 4:4:4,
// 4:2:2, 4:2:0 or grey, checked strictly before any pixel is decoded, then
// decoded into 24- or 32-bit pixels. It lives in a namespace of its own
// because the system's TurboJPEG library uses the same names.
//
// A handle is used by one thread at a time. Argument and data errors raise
// an assertion with the codec's text; a null handle gives -1 and the text
// "<line>: Invalid handle" in tjGetErrorStr.
#pragma once

#include <cstdint>

namespace ks::tjipp {

struct Decompressor;
using tjhandle = Decompressor*;

// Flags of tjDecompress.
constexpr int TJ_BGR = 1;
constexpr int TJ_BOTTOMUP = 2;
constexpr int TJ_FORCEMMX = 8;
constexpr int TJ_FORCESSE = 16;
constexpr int TJ_FORCESSE2 = 32;
constexpr int TJ_ALPHAFIRST = 64;
constexpr int TJ_FORCESSE3 = 128;

// Null when out of memory. The first call of the process chooses the code
// path (the processor's type) and prints it when VGL_VERBOSE begins with "1".
tjhandle tjInitDecompress();
// The picture's size from its headers.
int tjDecompressHeader(tjhandle h, const std::uint8_t* data, unsigned long size, int* width, int* height);
// Decodes into `dst`: `height` rows `pitch` bytes apart (0: width x pixel
// size), pixel size 3 or 4; the picture must be exactly width x height.
int tjDecompress(tjhandle h, const std::uint8_t* data, unsigned long size, std::uint8_t* dst, int width, int pitch,
                 int height, int pixelSize, int flags);
int tjDestroy(tjhandle h);
// The text of the last failure ("No error" before any).
const char* tjGetErrorStr();

// The code path chosen for the process (0 until the first tjInitDecompress).
int cpuType();

}  // namespace ks::tjipp
