/*
 * Decodes a JPEG sample with two library calls on one image object: the first reads the header,
 * the second the pixels at the chosen scale. Between them the output size is worked out, announced
 * if the picture or the requested size changed, and checked against memory and the owner's buffer.
 * A picture that fails a step is dropped. init must come first, since decoding uses the segment
 * and image it creates.
 */
#include "mediaplayer/jpeg/Mx3_JpegMatrixDecoder.h"

#include <algorithm>

#include "domainschema/MediaSampleKind.h"
#include "domainschema/RawVideoFormat.h"
#include "mediaplayer/common/Body.h"
#include "mediaplayer/common/Limits.h"
#include "mediaplayer/common/MediaPlayerLog.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/output/DecodedOutput.h"

namespace ks {

void Mx3_JpegMatrixDecoder::init() {
  outSegment_ = newRawVideoSegment(header_.get(), false);
  recreateIjlImage(image_);
}

// Only notes the size for the next picture; an unchanged size leaves the flag alone, so the
// segment is not announced again.
void Mx3_JpegMatrixDecoder::setOutputSize(std::int32_t width, std::int32_t height) {
  if (width == requestedWidth_ && height == requestedHeight_) return;
  requestedWidth_ = width;
  requestedHeight_ = height;
  sizeRequestChanged_ = true;
}

std::int32_t Mx3_JpegMatrixDecoder::decodeSample(MediaSampleRec& sample, std::int32_t) {
  if (isControlSample(sample.F)) {
    if (sample.Marker) passMarker(*sample.Marker);
  } else if (!isAudioSample(sample.F)) {
    decodePicture(sample);
  }
  return 0;
}

void Mx3_JpegMatrixDecoder::decodePicture(MediaSampleRec& sample) {
  ijl::JPEG_CORE_PROPERTIES& img = image_->image;
  img.JPGBytes = const_cast<std::uint8_t*>(bodyBytes(sample.body));
  img.JPGSizeBytes = static_cast<std::uint32_t>(bodySize(sample.body));
  if (ijl::ijlRead(&img, ijl::IJL_JBUFF_READPARAMS) != ijl::IJL_OK) {
    LOG4CPLUS_WARN(mediaPlayerLogger(), "IJL_JBUFF_READPARAMS error");
    return;
  }
  const int w = img.JPGWidth, h = img.JPGHeight;
  if (!pictureWithinLimits(w, h)) {
    LOG4CPLUS_WARN(mediaPlayerLogger(), "IJL_JBUFF_READPARAMS error: picture too large: " << w << "x" << h);
    return;
  }
  if (w != jpegWidth_ || h != jpegHeight_ || sizeRequestChanged_) {
    sizeRequestChanged_ = false;
    jpegWidth_ = w;
    jpegHeight_ = h;
    int outW = w, outH = h;
    readMode_ = ijl::IJL_JBUFF_READWHOLEIMAGE;
    const int rw = requestedWidth_, rh = requestedHeight_;
    // Each step down needs both sides of the request below the next size. A 1920x1080 picture
    // shown at 300x200 passes the half branch (300 < 480, 200 < 270), meets 300 >= 240 and is read
    // at 480x270.
    if (rw && rh && rw < w / 2 && rh < h / 2) {
      if (rw >= w / 4 || rh >= h / 4) {
        outW = w / 2, outH = h / 2, readMode_ = ijl::IJL_JBUFF_READONEHALF;
      } else if (rw >= w / 8 || rh >= h / 8) {
        outW = w / 4, outH = h / 4, readMode_ = ijl::IJL_JBUFF_READONEQUARTER;
      } else {
        outW = w / 8, outH = h / 8, readMode_ = ijl::IJL_JBUFF_READONEEIGHTH;
      }
    }
    setRawVideo(*outSegment_, RawVideoFormat::kRGB, outW, outH);
    announceOutput(outSegment_->clone());
  }
  // Reading a progressive file holds every coefficient of the whole
  // picture, whatever the scale it is read at: charged, as a codec's own
  // pictures, before it is read.
  if (img.JPGHeldBytes > 0) {
    const std::int64_t pixels = std::int64_t{w} * h;
    // The cap keeps held * 2 from overflowing. The next line counts the bytes in pictures of 1.5
    // bytes per pixel, rounded up: 6,000,000 for 1000x1000 give 4.
    const auto held = static_cast<std::int64_t>(std::min<std::uint64_t>(img.JPGHeldBytes, std::uint64_t{1} << 40));
    if (!mayKeepPictures(w, h, std::max<std::int64_t>(2, (held * 2 + 3 * pixels - 1) / (3 * pixels)))) return;
  }
  const int outW = outSegment_->RawVideo->Width, outH = outSegment_->RawVideo->Height;
  // Rows go at the owner's stride; a buffer that cannot hold the picture
  // gets nothing.
  if (!outputFits(static_cast<std::int64_t>(outW) * 3, outH)) {
    LOG4CPLUS_WARN(mediaPlayerLogger(), "buffer is NULL");
    return;
  }
  img.DIBBytes = outBuffer_;
  img.DIBWidth = outW;
  img.DIBHeight = outH;
  // What is left of a row after its pixels: width 100 at stride 304 gives 4.
  img.DIBPadBytes = outStride_ - outW * 3;
  img.DIBChannels = 3;
  img.DIBColor = ijl::IJL_BGR;
  img.DIBSubsampling = ijl::IJL_NONE;
  const int rc = ijl::ijlRead(&img, readMode_);
  if (rc == ijl::IJL_OK) {
    pictureWritten();
  } else {
    LOG4CPLUS_WARN(mediaPlayerLogger(), "IJL_JBUFF_READWHOLEIMAGE error: " << rc);
    recreateIjlImage(image_);
  }
}

}  // namespace ks
