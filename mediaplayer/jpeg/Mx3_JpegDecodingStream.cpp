#include "mediaplayer/jpeg/Mx3_JpegDecodingStream.h"

#include <cstdio>

#include "domainschema/MediaSampleKind.h"
#include "domainschema/RawVideoFormat.h"
#include "kscore/base/AssertionException.h"
#include "mediaplayer/common/Body.h"
#include "mediaplayer/common/Limits.h"
#include "mediaplayer/common/MediaPlayerLog.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/output/DecodedOutput.h"
#include "platform/files/PrivateFile.h"

namespace ks {
namespace {

// The picture is a peer's bytes, written into whatever folder the program
// runs in: as every file of the user's, never through a link planted at the
// name nor into a fifo there.
void saveErrorImage(const std::uint8_t* data, std::size_t size) {
  std::string error;
  if (!win::writePrivateFile(
          "err.jpg", [&](std::FILE* f) { return std::fwrite(data, 1, size, f) == size; }, error))
    LOG4CPLUS_WARN(mediaPlayerLogger(), "Unable to save error image err.jpg: " << error);
}

}  // namespace

void Mx3_JpegDecodingStream::start() {
  outSegment_ = newRawVideoSegment(header_.get(), true);
  recreateIjlImage(image_);
}

void Mx3_JpegDecodingStream::inputSample(std::unique_ptr<MediaSampleRec> sample) {
  try {
    decode(std::move(sample));
  } catch (const AssertionException& e) {
    LOG4CPLUS_ERROR(mediaPlayerLogger(), "IJL decode failed: " << assertionText(e));
    recreateIjlImage(image_);
    return;
  }
  if (runMode()) output_->endOfRun();
}

void Mx3_JpegDecodingStream::decode(std::unique_ptr<MediaSampleRec> sample) {
  // Audio samples of a mixed stream go on as they came, like control
  // samples: they are no JPEG.
  if (!isPictureSample(sample->F)) {
    output_->outputSample(std::move(sample));
    return;
  }
  ijl::JPEG_CORE_PROPERTIES& img = image_->image;
  const std::uint8_t* data = bodyBytes(sample->body);
  const std::size_t size = bodySize(sample->body);
  img.JPGBytes = const_cast<std::uint8_t*>(data);
  img.JPGSizeBytes = static_cast<std::uint32_t>(size);
  KS_CHECK_LOG(ijl::ijlRead(&img, ijl::IJL_JBUFF_READPARAMS) == ijl::IJL_OK, mediaPlayerLogger(),
               "ijlRead( &image, IJL_JBUFF_READPARAMS ) == IJL_OK && \"Cannot read JPEG file header, size: \"", size);
  const int w = img.JPGWidth, h = img.JPGHeight;
  KS_CHECK_LOG(pictureWithinLimits(w, h), mediaPlayerLogger(),
               "JPGWidth * JPGHeight <= kMaxPicturePixels && \"Picture too large\"", w << "x" << h);
  // Rows of exactly 3 × width bytes, whatever the subsampling: that is the
  // layout "BGR888/C3" is read with downstream.
  const std::size_t bytes = static_cast<std::size_t>(w) * 3 * static_cast<std::size_t>(h);
  if (buffer_.size() != bytes) buffer_.resize(bytes);
  img.DIBBytes = buffer_.data();
  img.DIBWidth = w;
  img.DIBHeight = h;
  img.DIBPadBytes = 0;
  img.DIBChannels = 3;
  img.DIBColor = ijl::IJL_BGR;
  img.DIBSubsampling = ijl::IJL_NONE;
  const int rc = ijl::ijlRead(&img, ijl::IJL_JBUFF_READWHOLEIMAGE);
  if (rc < 0) saveErrorImage(img.JPGBytes, img.JPGSizeBytes);
  KS_CHECK_LOG(rc == ijl::IJL_OK, mediaPlayerLogger(),
               "ijlRes == IJL_OK && \"Cannot read image data from, error image saved to 'err.jpg'\"", rc);
  std::unique_ptr<MediaSampleRec> out = newPictureSample(*sample, buffer_.data(), bytes, false);
  out->Id = header_ ? header_->Id : std::string();
  if (setRawVideo(*outSegment_, RawVideoFormat::kBGR888, w, h)) output_->outputSegment(outSegment_->clone());
  if (site_) site_->pictureDecoded(1);
  output_->outputSample(std::move(out));
}

}  // namespace ks
