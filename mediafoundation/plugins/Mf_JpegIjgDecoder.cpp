#include "mediafoundation/plugins/Mf_JpegIjgDecoder.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "kscore/base/AssertionException.h"
#include "mediaplayer/common/Limits.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediafoundation/plugins/MediaFoundationLog.h"
#include "mediafoundation/plugins/Mf_JpegStreamDecoder.h"

namespace ks {

// libjpeg reports fatal errors through its error manager; ours jumps back
// to the function that drives the library, which raises from C++. No
// object with a destructor lives between the jump and its target. Outside
// the anonymous namespace because the decoder's own state holds one.
struct IjgJpegError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

namespace {

void fatalError(j_common_ptr info) {
  LOG4CPLUS_ERROR(mediaFoundationLogger(), "0 && \"JPEG error\": " << info->err->msg_code);
  std::longjmp(reinterpret_cast<IjgJpegError*>(info->err)->jump, 1);
}

void silent(j_common_ptr, int) {}

}  // namespace

struct Mf_JpegIjgDecoder::Decompressor {
  jpeg_decompress_struct info{};
  IjgJpegError error{};
  bool created = false;

  ~Decompressor() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

Mf_JpegIjgDecoder::Mf_JpegIjgDecoder() = default;
Mf_JpegIjgDecoder::~Mf_JpegIjgDecoder() = default;

int Mf_JpegIjgDecoder::scaleDenominator(int pictureWidth, int w, int h) {
  if (!w || !h) return 1;
  const int W = pictureWidth;
  // Both directions are compared with the picture's width.
  if (!(w < W / 2 && h < W / 2)) return 1;
  if (w >= W / 4 || h >= W / 4) return 2;
  if (!(w < W / 8 && h < W / 8)) return 4;
  if (!(w < W / 16 && h < W / 16)) return 8;
  if (!(w < W / 32 && h < W / 32)) return 16;
  return 32;
}

void Mf_JpegIjgDecoder::createDecompressor() {
  jpeg_ = std::make_unique<Decompressor>();
  jpeg_->info.err = jpeg_std_error(&jpeg_->error.pub);
  jpeg_->error.pub.error_exit = fatalError;
  jpeg_->error.pub.emit_message = silent;
  if (setjmp(jpeg_->error.jump)) KS_FAIL("0 && \"JPEG error\"");
  jpeg_CreateDecompress(&jpeg_->info, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
  jpeg_->created = true;
}

void Mf_JpegIjgDecoder::init() {
  Mf_JpegDecoderBase::init();
  createDecompressor();
}

std::int32_t Mf_JpegIjgDecoder::decodePicture(const std::uint8_t* data, std::size_t size) {
  volatile std::int32_t count = 0;
  try {
    jpeg_decompress_struct* info = &jpeg_->info;
    if (setjmp(jpeg_->error.jump)) KS_FAIL("0 && \"JPEG error\"");
    jpeg_mem_src(info, data, static_cast<unsigned long>(size));
    jpeg_read_header(info, FALSE);
    info->scale_num = 1;
    info->scale_denom = static_cast<unsigned>(scaleDenominator(static_cast<int>(info->image_width), requestedWidth_,
                                                               requestedHeight_));
    // Grey pictures too come out as three bytes a pixel, the layout the
    // announcement promises.
    info->out_color_space = JCS_EXT_BGR;
    jpeg_calc_output_dimensions(info);
    if (!pictureWithinLimits(info->output_width, info->output_height))
      KS_FAIL("0 && \"JPEG error\"");
    jpeg_start_decompress(info);
    const auto w = static_cast<std::int32_t>(info->output_width), h = static_cast<std::int32_t>(info->output_height);
    if (w != width_ || h != height_) announceSize(w, h);
    if (outputFits(std::int64_t{w} * 3, h)) {
      while (info->output_scanline < info->output_height) {
        JSAMPROW row = outBuffer_ + static_cast<std::ptrdiff_t>(info->output_scanline) * outStride_;
        jpeg_read_scanlines(info, &row, 1);
      }
      pictureWritten();
      count = 1;
    }
    jpeg_finish_decompress(info);
  } catch (const AssertionException& e) {
    LOG4CPLUS_INFO(mediaFoundationLogger(), (header_ ? header_->Id : std::string()) << " jpeg_error: " << assertionText(e));
    createDecompressor();
  }
  return count;
}

std::unique_ptr<MatrixDecoder> newJpegIjgDecoder() { return std::make_unique<Mf_JpegIjgDecoder>(); }

std::unique_ptr<MediaStreamDecoder> newJpegIjgStreamDecoder() {
  return std::make_unique<Mf_JpegStreamDecoder<Mf_JpegIjgDecoder>>();
}

}  // namespace ks

// The JPEG library defines TRUE and FALSE as macros; files compiled after this
// one in the same batch declare them as constants.
#undef TRUE
#undef FALSE
