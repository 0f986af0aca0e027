// A JPEG library of whole images over libjpeg (version 62 API of
// libjpeg-turbo): one properties structure describes the compressed side
// (JPG*) and the picture side (DIB*); reads fill the picture from a JPEG in
// memory, whole or at one half, quarter or eighth of its size, and writes
// compress a picture into a JPEG in memory. Rows are top-down; a row of the
// picture is DIBWidth × DIBChannels bytes followed by DIBPadBytes.
//
// A properties structure is used by one thread at a time; different
// structures may be used on different threads at once.
#pragma once

#include <cstdint>
#include <memory>

namespace ks::ijl {

enum IJLERR : int {
  IJL_OK = 0,
  // Positive: the picture was produced but the data was damaged.
  IJL_DATA_WARNING = 1,
  IJL_EXCEPTION_DETECTED = -1,
  IJL_INVALID_ENCODER = -2,
  IJL_UNSUPPORTED_SUBSAMPLING = -3,
  IJL_UNSUPPORTED_BYTES_PER_PIXEL = -4,
  IJL_MEMORY_ERROR = -5,
  IJL_INVALID_JPEG_PROPERTIES = -8,
  IJL_ERROR_EOF = -11,
  IJL_ERR_NOT_JPEG = -13,
  IJL_BUFFER_TOO_SMALL = -15,
  IJL_NOT_INITIALIZED = -20,
};

enum IJLIOTYPE : int {
  IJL_JBUFF_READPARAMS = 1,
  IJL_JBUFF_READWHOLEIMAGE = 3,
  IJL_JBUFF_WRITEWHOLEIMAGE = 9,
  IJL_JBUFF_READONEHALF = 15,
  IJL_JBUFF_READONEQUARTER = 17,
  IJL_JBUFF_READONEEIGHTH = 19,
};

enum IJL_COLOR : int {
  IJL_RGB = 1,
  IJL_BGR = 2,
  IJL_YCBCR = 3,
  IJL_G = 4,
  IJL_OTHER = 255,
};

// Chroma subsampling of a JPEG: IJL_411 is two by two (4:2:0), IJL_422 two
// by one.
enum IJL_JPGSUBSAMPLING : int {
  IJL_NONE = 0,
  IJL_411 = 1,
  IJL_422 = 2,
  IJL_OTHER_SUBSAMPLING = 255,
};

struct IjlCodec;

struct JPEG_CORE_PROPERTIES {
  // Picture side.
  std::uint8_t* DIBBytes = nullptr;
  int DIBWidth = 0;
  int DIBHeight = 0;
  int DIBPadBytes = 0;
  int DIBChannels = 3;
  int DIBColor = IJL_BGR;
  int DIBSubsampling = IJL_NONE;

  // Compressed side. Reads take JPGBytes/JPGSizeBytes; a write fills at most
  // JPGSizeBytes bytes from JPGBytes and sets JPGSizeBytes to what it wrote.
  std::uint8_t* JPGBytes = nullptr;
  std::uint32_t JPGSizeBytes = 0;
  int JPGWidth = 0;
  int JPGHeight = 0;
  int JPGChannels = 0;
  int JPGColor = IJL_YCBCR;
  int JPGSubsampling = IJL_411;
  // Set with the others by IJL_JBUFF_READPARAMS: what reading the file
  // holds beside the picture it writes, for as long as it reads: every
  // coefficient of a progressive file, in whole blocks of two bytes a
  // sample; 0 for a file read a row of blocks at a time.
  std::uint64_t JPGHeldBytes = 0;
  int jquality = 75;

  // Library state made by ijlInit.
  std::unique_ptr<IjlCodec> codec;

  JPEG_CORE_PROPERTIES();
  ~JPEG_CORE_PROPERTIES();
  JPEG_CORE_PROPERTIES(const JPEG_CORE_PROPERTIES&) = delete;
  JPEG_CORE_PROPERTIES& operator=(const JPEG_CORE_PROPERTIES&) = delete;
};

IJLERR ijlInit(JPEG_CORE_PROPERTIES* props);
IJLERR ijlFree(JPEG_CORE_PROPERTIES* props);
// IJL_JBUFF_READPARAMS sets JPGWidth, JPGHeight, JPGChannels, JPGColor and
// JPGSubsampling. The whole and scaled reads write DIBHeight rows of
// DIBWidth pixels; a scaled read gives W/k × H/k pixels (integer division)
// and DIBWidth/DIBHeight may not exceed that. Colour pictures become B, G, R
// (IJL_BGR) or R, G, B (IJL_RGB) with 3 channels, or grey with 1 channel
// (IJL_G); a grey JPEG read as 3 channels repeats its grey.
IJLERR ijlRead(JPEG_CORE_PROPERTIES* props, int ioType);
// IJL_JBUFF_WRITEWHOLEIMAGE.
IJLERR ijlWrite(JPEG_CORE_PROPERTIES* props, int ioType);

// The divisor of a read mode: 1, 2, 4 or 8; 0 for other modes.
int ijlScaleOf(int ioType);

}  // namespace ks::ijl
