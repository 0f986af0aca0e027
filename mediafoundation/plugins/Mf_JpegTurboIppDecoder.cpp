/*
 * Decodes each JPEG at full size through a codec handle that is created once per thread. The
 * header is read first, so the size is limit-checked and announced before any pixel is written. A
 * failed assertion is logged and counts as no picture, and the decoder stays usable for the next
 * sample.
 */
#include "mediafoundation/plugins/Mf_JpegTurboIppDecoder.h"

#include "kscore/base/AssertionException.h"
#include "mediaplayer/common/Limits.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/common/ThreadObject.h"
#include "mediafoundation/plugins/MediaFoundationLog.h"
#include "mediafoundation/plugins/Mf_JpegStreamDecoder.h"

namespace ks {

Mf_JpegThreadSpecific::~Mf_JpegThreadSpecific() {
  if (handle) tjipp::tjDestroy(handle);
}

Mf_JpegThreadSpecific& Mf_JpegThreadSpecific::instance() {
  return threadObject<Mf_JpegThreadSpecific>("Mf_JpegThreadSpecific");
}

Mf_JpegTurboIppDecoder::Mf_JpegTurboIppDecoder() {
  Mf_JpegThreadSpecific& thread = Mf_JpegThreadSpecific::instance();
  // The first decoder on a thread creates the handle and later ones borrow it, so a decoder must
  // not destroy it.
  if (!thread.handle) thread.handle = tjipp::tjInitDecompress();
  handle_ = thread.handle;
  LOG4CPLUS_INFO(mediaFoundationLogger(), " input.2[ijg]");
}


std::int32_t Mf_JpegTurboIppDecoder::decodePicture(const std::uint8_t* data, std::size_t size) {
  const std::string id = header_ ? header_->Id : std::string();
  try {
    int w = 0, h = 0;
    tjipp::tjDecompressHeader(handle_, data, size, &w, &h);
    LOG4CPLUS_INFO(mediaFoundationLogger(), id << " input.2[ijg], row_stride: ");
    KS_CHECK(pictureWithinLimits(w, h), "0 && (\"Invalid data returned in header\")");
    // This has to precede the buffer check: a site may prepare its buffer on the announcement, as
    // Mf_JpegStreamDecoder does. Later pictures of the same size are not announced again.
    if (w != width_ || h != height_) announceSize(w, h);
    // A row takes three bytes a pixel, so 640 wide needs 1920; the 64-bit product cannot overflow.
    if (!outputFits(std::int64_t{w} * 3, h)) return 0;
    tjipp::tjDecompress(handle_, data, size, outBuffer_, w, outStride_, h, 3, 0);
    pictureWritten();
    return 1;
  } catch (const AssertionException& e) {
    LOG4CPLUS_INFO(mediaFoundationLogger(), assertionText(e));
    return 0;
  }
}

std::unique_ptr<MatrixDecoder> newJpegTurboIppDecoder() { return std::make_unique<Mf_JpegTurboIppDecoder>(); }

std::unique_ptr<MediaStreamDecoder> newJpegTurboIppStreamDecoder() {
  return std::make_unique<Mf_JpegStreamDecoder<Mf_JpegTurboIppDecoder>>();
}

}  // namespace ks
