/*
 * Reads JPEG headers and converts between JPEG data and pixel rows in memory, using libjpeg.
 * ijlInit attaches a codec that holds both libjpeg objects and their shared error record; ijlRead
 * and ijlWrite need it, and ijlFree drops it. Each operation checks the caller's fields, clears
 * the error record, runs one of the raw functions and turns what was recorded into an IJLERR. As
 * the codec serves many calls, the raw functions abort the libjpeg object after an error, so that
 * the next call can start afresh.
 */
#include "platform/jpeg/Ijl.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

// libjpeg reports fatal errors through a callback that must not return. It
// jumps back to the setjmp of the one function per operation that calls
// libjpeg (readHeaderRaw, decodeRaw, encodeRaw); those functions hold no
// objects with destructors of their own, so the jump skips only libjpeg's
// C frames. Everything they need lives in IjlCodec.

namespace ks::ijl {

// pub must stay the first member: libjpeg knows only the address of pub, and the callbacks cast it
// back to the whole struct.
struct IjlErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  int lastCode = 0;
  bool endOfData = false;  // the data ended before the picture did
  bool damaged = false;    // other damage libjpeg recovered from
};

// d.err and c.err point into this same object, so it must keep its address for as long as it
// lives.
struct IjlCodec {
  jpeg_decompress_struct d{};
  jpeg_compress_struct c{};
  IjlErrorMgr err{};
  bool decompressCreated = false;
  bool compressCreated = false;
  std::vector<JSAMPLE> row;  // one decoded row when it is wider than the picture

  // Creation can fail between the two objects, so each is destroyed only if its flag says it was
  // made.
  ~IjlCodec() {
    if (decompressCreated) jpeg_destroy_decompress(&d);
    if (compressCreated) jpeg_destroy_compress(&c);
  }
};

namespace {

static_assert(JPEG_LIB_VERSION == 62, "the decoders are built for the libjpeg 62 API");

// The code is saved before the jump because errorOf needs it afterwards. The jump is valid only
// while the function that last called setjmp on this buffer is still running.
void errorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<IjlErrorMgr*>(cinfo->err);
  err->lastCode = err->pub.msg_code;
  std::longjmp(err->jump, 1);
}

void emitMessage(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<IjlErrorMgr*>(cinfo->err);
  if (level >= 0) return;  // trace messages
  // On truncated data libjpeg's memory source gives this warning and supplies an end marker
  // itself, so decoding still runs to the last row. Only this flag tells the caller that the data
  // was short.
  if (err->pub.msg_code == JWRN_JPEG_EOF) {
    err->endOfData = true;
  } else if (err->pub.msg_code != JWRN_EXTRANEOUS_DATA) {
    // Stray bytes before a marker are common in camera pictures and harmless.
    err->damaged = true;
  }
}

// libjpeg's default prints to stderr; here the text is dropped and callers get status codes
// instead.
void outputMessage(j_common_ptr) {}

// Without this, damage found in one picture would be reported again for the next one decoded with
// the same codec.
void resetErrors(IjlCodec* c) {
  c->err.lastCode = 0;
  c->err.endOfData = false;
  c->err.damaged = false;
}

// Meaningful only after a raw function has failed: a lastCode of 0 would also come out as
// IJL_EXCEPTION_DETECTED.
IJLERR errorOf(const IjlErrorMgr& err) {
  switch (err.lastCode) {
    case JERR_INPUT_EMPTY:
    case JERR_INPUT_EOF:
      return IJL_ERROR_EOF;
    case JERR_NO_SOI:
      return IJL_ERR_NOT_JPEG;
    case JERR_OUT_OF_MEMORY:
      return IJL_MEMORY_ERROR;
    case JERR_CONVERSION_NOTIMPL:
    case JERR_BAD_J_COLORSPACE:
    case JERR_BAD_IN_COLORSPACE:
      return IJL_UNSUPPORTED_BYTES_PER_PIXEL;
    default:
      return IJL_EXCEPTION_DETECTED;
  }
}

// 0 or -1 (error in c->err).
int readHeaderRaw(IjlCodec* c, const std::uint8_t* data, unsigned long size) {
  // errorExit lands here with a nonzero value. The abort frees what was allocated for this image
  // but keeps the decompressor usable.
  if (setjmp(c->err.jump)) {
    jpeg_abort_decompress(&c->d);
    return -1;
  }
  jpeg_mem_src(&c->d, data, size);
  // TRUE makes a stream holding only tables a fatal error, so the return value needs no test.
  jpeg_read_header(&c->d, TRUE);
  return 0;
}

void fillParams(JPEG_CORE_PROPERTIES* p, const jpeg_decompress_struct& d);

// Plain values only, worked out by readImage before setjmp is called. width and height are those
// of the caller's picture, which may be smaller than the scaled JPEG.
struct DecodeJob {
  JPEG_CORE_PROPERTIES* props;  // JPG* fields filled from the header
  const std::uint8_t* data;
  unsigned long size;
  unsigned denom;
  J_COLOR_SPACE space;
  int channels;
  std::uint8_t* dib;
  std::ptrdiff_t lineBytes;
  int width;
  int height;
};

// 0, -1 (error in c->err) or -2 (the picture is larger than the scaled JPEG).
int decodeRaw(IjlCodec* c, const DecodeJob* job) {
  if (setjmp(c->err.jump)) {
    jpeg_abort_decompress(&c->d);
    return -1;
  }
  jpeg_mem_src(&c->d, job->data, job->size);
  jpeg_read_header(&c->d, TRUE);
  // Done before the size test, so the caller learns the JPEG's dimensions even when its picture is
  // refused.
  fillParams(job->props, c->d);
  // These settings must follow jpeg_read_header, which resets them to defaults, and precede the
  // size calculation, which uses them.
  c->d.scale_num = 1;
  c->d.scale_denom = job->denom;
  c->d.out_color_space = job->space;
  // Chroma is repeated, not interpolated: the same pixels as the video
  // paths' converter and ffmpeg's give, and libjpeg's fastest path.
  c->d.do_fancy_upsampling = FALSE;
  jpeg_calc_output_dimensions(&c->d);
  // For a JPEG 101 pixels wide and denom 2, output_width is 51: a picture 50 or 51 wide passes,
  // one 52 wide gets -2.
  if (static_cast<int>(c->d.output_width) < job->width || static_cast<int>(c->d.output_height) < job->height ||
      c->d.out_color_components != job->channels) {
    jpeg_abort_decompress(&c->d);
    return -2;
  }
  jpeg_start_decompress(&c->d);
  const std::size_t decodedRow = static_cast<std::size_t>(c->d.output_width) * job->channels;
  const std::size_t pictureRow = static_cast<std::size_t>(job->width) * job->channels;
  // libjpeg rounds scaled sizes up; the picture keeps the rounded-down size.
  const bool direct = decodedRow == pictureRow;
  // With 51 decoded pixels for a picture of 50 at 3 channels, a row is 153 bytes against 150.
  // Decoding straight into the picture would write 3 bytes too many, so the row goes through this
  // buffer, which is kept for later calls.
  if (!direct && c->row.size() < decodedRow) c->row.resize(decodedRow);
  while (static_cast<int>(c->d.output_scanline) < job->height) {
    std::uint8_t* out = job->dib + static_cast<std::ptrdiff_t>(c->d.output_scanline) * job->lineBytes;
    JSAMPROW rowPtr = direct ? out : c->row.data();
    jpeg_read_scanlines(&c->d, &rowPtr, 1);
    if (!direct) std::memcpy(out, c->row.data(), pictureRow);
  }
  // jpeg_finish_decompress raises an error while rows are unread, as when 50 of 51 were taken, so
  // a partly read image is aborted instead.
  if (c->d.output_scanline < c->d.output_height) {
    jpeg_abort_decompress(&c->d);
  } else {
    jpeg_finish_decompress(&c->d);
  }
  return 0;
}

struct EncodeJob {
  const std::uint8_t* dib;
  std::ptrdiff_t lineBytes;
  int width;
  int height;
  int channels;
  J_COLOR_SPACE space;
  int quality;
  int hSamp;
  int vSamp;
  unsigned char* out;  // malloc'ed by libjpeg; freed by the caller
  unsigned long outSize;
};

int encodeRaw(IjlCodec* c, EncodeJob* job) {
  if (setjmp(c->err.jump)) {
    jpeg_abort_compress(&c->c);
    return -1;
  }
  // out starts as null, so libjpeg allocates the buffer and enlarges it as needed; the final
  // address and length are stored by jpeg_finish_compress.
  jpeg_mem_dest(&c->c, &job->out, &job->outSize);
  c->c.image_width = static_cast<JDIMENSION>(job->width);
  c->c.image_height = static_cast<JDIMENSION>(job->height);
  c->c.input_components = job->channels;
  c->c.in_color_space = job->space;
  // The defaults depend on in_color_space and overwrite quality and sampling, so they are set
  // after the input format and before both of those.
  jpeg_set_defaults(&c->c);
  // libjpeg limits the quality to 1..100; TRUE keeps the quantisation tables within the 8-bit
  // range of baseline JPEG.
  jpeg_set_quality(&c->c, job->quality, TRUE);
  // Only luma's factors are changed. Chroma keeps the default 1x1, so 2x2 here halves chroma in
  // both directions.
  if (job->channels != 1) {
    c->c.comp_info[0].h_samp_factor = job->hSamp;
    c->c.comp_info[0].v_samp_factor = job->vSamp;
  }
  jpeg_start_compress(&c->c, TRUE);
  while (c->c.next_scanline < c->c.image_height) {
    JSAMPROW rowPtr = const_cast<JSAMPROW>(job->dib + static_cast<std::ptrdiff_t>(c->c.next_scanline) * job->lineBytes);
    jpeg_write_scanlines(&c->c, &rowPtr, 1);
  }
  jpeg_finish_compress(&c->c);
  return 0;
}

// Needs a header that was read and not yet aborted, since comp_info is freed with the image.
void fillParams(JPEG_CORE_PROPERTIES* p, const jpeg_decompress_struct& d) {
  p->JPGWidth = static_cast<int>(d.image_width);
  p->JPGHeight = static_cast<int>(d.image_height);
  p->JPGChannels = d.num_components;
  p->JPGHeldBytes = 0;
  // A progressive picture holds its coefficients in memory until its scans are read. At 640x480
  // with 2x2 luma that is 4800 + 1200 + 1200 blocks of 64 two-byte values, 921600 bytes.
  if (d.progressive_mode)
    for (int i = 0; i < d.num_components; ++i)
      p->JPGHeldBytes += std::uint64_t{d.comp_info[i].width_in_blocks} * d.comp_info[i].height_in_blocks * DCTSIZE2 *
                         sizeof(JCOEF);
  if (d.num_components == 1) {
    p->JPGColor = IJL_G;
    p->JPGSubsampling = IJL_NONE;
    return;
  }
  p->JPGColor = d.jpeg_color_space == JCS_YCbCr ? IJL_YCBCR : d.jpeg_color_space == JCS_RGB ? IJL_RGB : IJL_OTHER;
  const jpeg_component_info* ci = d.comp_info;
  // The component count is tested first because ci[1] and ci[2] do not exist in a two-component
  // picture.
  const bool chromaOne = d.num_components >= 3 && ci[1].h_samp_factor == 1 && ci[1].v_samp_factor == 1 &&
                         ci[2].h_samp_factor == 1 && ci[2].v_samp_factor == 1;
  if (!chromaOne) {
    p->JPGSubsampling = IJL_OTHER_SUBSAMPLING;
  } else if (ci[0].h_samp_factor == 2 && ci[0].v_samp_factor == 2) {
    // ijlWrite turns IJL_411 back into 2x2, so a subsampling reported here can be used for
    // writing.
    p->JPGSubsampling = IJL_411;
  } else if (ci[0].h_samp_factor == 2 && ci[0].v_samp_factor == 1) {
    p->JPGSubsampling = IJL_422;
  } else if (ci[0].h_samp_factor == 1 && ci[0].v_samp_factor == 1) {
    p->JPGSubsampling = IJL_NONE;
  } else {
    p->JPGSubsampling = IJL_OTHER_SUBSAMPLING;
  }
}

// Accepts just the three layouts below, for reading and writing alike; space is left unset when
// the result is false.
bool pictureSpace(const JPEG_CORE_PROPERTIES* p, J_COLOR_SPACE& space) {
  if (p->DIBChannels == 3 && p->DIBColor == IJL_BGR) {
    space = JCS_EXT_BGR;
  } else if (p->DIBChannels == 3 && p->DIBColor == IJL_RGB) {
    space = JCS_RGB;
  } else if (p->DIBChannels == 1 && p->DIBColor == IJL_G) {
    space = JCS_GRAYSCALE;
  } else {
    return false;
  }
  return true;
}

IJLERR readParams(JPEG_CORE_PROPERTIES* p) {
  IjlCodec* c = p->codec.get();
  resetErrors(c);
  if (readHeaderRaw(c, p->JPGBytes, p->JPGSizeBytes) != 0) return errorOf(c->err);
  fillParams(p, c->d);
  jpeg_abort_decompress(&c->d);
  return IJL_OK;
}

IJLERR readImage(JPEG_CORE_PROPERTIES* p, int denom) {
  IjlCodec* c = p->codec.get();
  J_COLOR_SPACE space;
  if (!pictureSpace(p, space)) return IJL_UNSUPPORTED_BYTES_PER_PIXEL;
  if (!p->DIBBytes || p->DIBWidth <= 0 || p->DIBHeight <= 0 || p->DIBPadBytes < 0)
    return IJL_INVALID_JPEG_PROPERTIES;
  // Bytes from one row to the next: 50 pixels of 3 channels with 2 pad bytes give 152.
  const std::ptrdiff_t line = static_cast<std::ptrdiff_t>(p->DIBWidth) * p->DIBChannels + p->DIBPadBytes;
  const DecodeJob job{p, p->JPGBytes, p->JPGSizeBytes, static_cast<unsigned>(denom), space, p->DIBChannels,
                      p->DIBBytes, line,          p->DIBWidth,                    p->DIBHeight};
  // libjpeg gives ceil(W/k); callers size pictures as floor(W/k).
  resetErrors(c);
  const int rc = decodeRaw(c, &job);
  if (rc == -2) return IJL_INVALID_JPEG_PROPERTIES;
  if (rc != 0) return errorOf(c->err);
  // Here the rows have already been written, so this status and the warning below come with a
  // filled picture. Missing data takes precedence over other damage.
  if (c->err.endOfData) return IJL_ERROR_EOF;
  return c->err.damaged ? IJL_DATA_WARNING : IJL_OK;
}

}  // namespace

JPEG_CORE_PROPERTIES::JPEG_CORE_PROPERTIES() = default;
JPEG_CORE_PROPERTIES::~JPEG_CORE_PROPERTIES() { ijlFree(this); }

int ijlScaleOf(int ioType) {
  switch (ioType) {
    case IJL_JBUFF_READWHOLEIMAGE:
      return 1;
    case IJL_JBUFF_READONEHALF:
      return 2;
    case IJL_JBUFF_READONEQUARTER:
      return 4;
    case IJL_JBUFF_READONEEIGHTH:
      return 8;
    default:
      return 0;
  }
}

IJLERR ijlInit(JPEG_CORE_PROPERTIES* props) {
  if (!props) return IJL_INVALID_JPEG_PROPERTIES;
  ijlFree(props);
  auto codec = std::make_unique<IjlCodec>();
  // jpeg_std_error fills in the whole callback table, so our own callbacks must be set after it.
  jpeg_std_error(&codec->err.pub);
  codec->err.pub.error_exit = errorExit;
  codec->err.pub.emit_message = emitMessage;
  codec->err.pub.output_message = outputMessage;
  // libjpeg reports errors through err even during creation, so it has to be set before the create
  // calls.
  codec->d.err = &codec->err.pub;
  codec->c.err = &codec->err.pub;
  // Creation only allocates; its failure would be out of memory.
  if (setjmp(codec->err.jump)) return IJL_MEMORY_ERROR;
  jpeg_create_decompress(&codec->d);
  codec->decompressCreated = true;
  jpeg_create_compress(&codec->c);
  codec->compressCreated = true;
  // The props get the codec only once both objects exist; after a failure they have none, and
  // ijlRead answers IJL_NOT_INITIALIZED.
  props->codec = std::move(codec);
  return IJL_OK;
}

IJLERR ijlFree(JPEG_CORE_PROPERTIES* props) {
  if (!props) return IJL_INVALID_JPEG_PROPERTIES;
  props->codec.reset();
  return IJL_OK;
}

IJLERR ijlRead(JPEG_CORE_PROPERTIES* props, int ioType) {
  if (!props) return IJL_INVALID_JPEG_PROPERTIES;
  if (!props->codec) return IJL_NOT_INITIALIZED;
  if (!props->JPGBytes || props->JPGSizeBytes == 0) return IJL_ERROR_EOF;
  // Handled before the scale lookup, which knows only the four image reads and would give 0.
  if (ioType == IJL_JBUFF_READPARAMS) return readParams(props);
  const int denom = ijlScaleOf(ioType);
  if (denom == 0) return IJL_INVALID_JPEG_PROPERTIES;
  return readImage(props, denom);
}

// JPGSizeBytes is the capacity of JPGBytes on entry and the length of the JPEG after success.
IJLERR ijlWrite(JPEG_CORE_PROPERTIES* props, int ioType) {
  if (!props) return IJL_INVALID_JPEG_PROPERTIES;
  if (!props->codec) return IJL_NOT_INITIALIZED;
  if (ioType != IJL_JBUFF_WRITEWHOLEIMAGE) return IJL_INVALID_JPEG_PROPERTIES;
  J_COLOR_SPACE space;
  if (!pictureSpace(props, space)) return IJL_UNSUPPORTED_BYTES_PER_PIXEL;
  if (!props->DIBBytes || props->DIBWidth <= 0 || props->DIBHeight <= 0 || props->DIBPadBytes < 0 ||
      !props->JPGBytes)
    return IJL_INVALID_JPEG_PROPERTIES;
  int h = 1, v = 1;
  if (props->JPGSubsampling == IJL_411) {
    h = v = 2;
  } else if (props->JPGSubsampling == IJL_422) {
    h = 2;
  } else if (props->JPGSubsampling != IJL_NONE) {
    return IJL_UNSUPPORTED_SUBSAMPLING;
  }
  IjlCodec* c = props->codec.get();
  EncodeJob job{props->DIBBytes,
                static_cast<std::ptrdiff_t>(props->DIBWidth) * props->DIBChannels + props->DIBPadBytes,
                props->DIBWidth,
                props->DIBHeight,
                props->DIBChannels,
                space,
                props->jquality,
                h,
                v,
                nullptr,
                0};
  resetErrors(c);
  const int rc = encodeRaw(c, &job);
  IJLERR result = IJL_OK;
  if (rc != 0) {
    result = errorOf(c->err);
  } else if (job.outSize > props->JPGSizeBytes) {
    // The JPEG was built in libjpeg's own buffer, so JPGBytes and JPGSizeBytes are still as the
    // caller set them.
    result = IJL_BUFFER_TOO_SMALL;
  } else {
    std::memcpy(props->JPGBytes, job.out, job.outSize);
    props->JPGSizeBytes = static_cast<std::uint32_t>(job.outSize);
    props->JPGWidth = props->DIBWidth;
    props->JPGHeight = props->DIBHeight;
    props->JPGChannels = props->DIBChannels;
  }
  // libjpeg allocated this with malloc, so it is released with free, which also accepts null.
  std::free(job.out);
  return result;
}

}  // namespace ks::ijl

// The JPEG library defines TRUE and FALSE as macros; files compiled after this
// one in the same batch declare them as constants.
#undef TRUE
#undef FALSE
