/*
 * Decodes MPEG-4 blocks into planar pictures by calling xvidcore repeatedly, since one block may
 * hold a layer header as well as pictures. The header's VideoHeader block is fed ahead of the
 * first sample to be decoded after each opening. A layer header sizes frame_ and sends the output
 * segment; later pictures are filtered there and leave as new samples. A width_ of 0 means that no
 * usable size is known, and holds pictures back.
 */
#include "mediaplayer/xvid/Mx3_MPEG4DecodingStream.h"

#include <xvid.h>

#include <string>

#include "kscore/base/AssertionException.h"
#include "mediaplayer/common/Body.h"
#include "mediaplayer/output/DecodedOutput.h"
#include "mediaplayer/common/Limits.h"
#include "mediaplayer/common/MediaPlayerLog.h"
#include "mediaplayer/common/MediaRecords.h"

namespace ks {

// The library must be initialised before a decoder is created, and outSegment_ must exist before
// decoding, which dereferences it unchecked.
void Mx3_MPEG4DecodingStream::start() {
  initXvid();
  outSegment_ = newRawVideoSegment(header_.get(), false);
  openDecoder();
}

// A new instance has seen no headers, so VideoHeader is due again. The size and frame_ are kept:
// meeting the same size again announces nothing.
void Mx3_MPEG4DecodingStream::openDecoder() {
  xvid_.destroy();
  headerPending_ = true;
  KS_CHECK(xvid_.create(), "dec_handle && \"dec_init(): decoder init failed.\"");
}

// Samples with F of 200 or 50 pass through undecoded and leave headerPending_ as it is.
void Mx3_MPEG4DecodingStream::decodeSample(std::unique_ptr<MediaSampleRec> sample) {
  if (sample->F == 200 || sample->F == 50) {
    output_->outputSample(std::move(sample));
    return;
  }
  if (headerPending_) {
    headerPending_ = false;
    if (header_ && header_->VideoHeader) {
      const auto& vh = header_->VideoHeader->body;
      inputDriverData(bodyBytes(vh), bodySize(vh), *sample);
    }
  }
  inputDriverData(bodyBytes(sample->body), bodySize(sample->body), *sample);
}

XvidInstance::Result Mx3_MPEG4DecodingStream::dec_main(const std::uint8_t* data, std::size_t size) {
  // Pictures go into the frame buffer only once a layer header has sized it.
  return xvid_.decode(data, size, XVID_CSP_YV12, width_ > 0 ? frame_.data() : nullptr, width_);
}

// Walks the block by the bytes each call reports: if a header takes 40 of 1000, the next call
// starts at 40 with 960 left. An error or an overrun drops the rest of the block.
void Mx3_MPEG4DecodingStream::inputDriverData(const std::uint8_t* block, std::size_t size, MediaSampleRec& ref) {
  if (size == 0) return;
  const std::uint8_t* data = xvid_.padded(block, size);
  std::size_t consumed = 0;
  while (consumed < size) {
    const XvidInstance::Result r = dec_main(data + consumed, size - consumed);
    if (r.used < 0) return;
    consumed += static_cast<std::size_t>(r.used);
    if (consumed > size) {
      LOG4CPLUS_WARN(mediaPlayerLogger(), (header_ ? header_->Id : std::string())
                                              << " inputDriverData(): Invalid packet encountered, ptr: " << consumed
                                              << ", bytes: " << r.used << ", buf_size: " << size);
      return;
    }
    // The header comes back as a result of its own, so the buffer is resized before the call that
    // decodes the next picture.
    if (r.type == XVID_TYPE_VOL) {
      resizeVideo(r.width, r.height);
    } else if (r.type != XVID_TYPE_NOTHING && width_ > 0) {
      deinterlace(header_.get(), outSegment_->RawVideo.get(), frame_.data(), width_);
      std::unique_ptr<MediaSampleRec> out = newPictureSample(ref, frame_.data(), pictureBytes_, true);
      out->Id = header_ ? header_->Id : std::string();
      if (site_) site_->pictureDecoded(1);
      output_->outputSample(std::move(out));
    }
    // Without progress the loop would never end. The test comes last, so a picture reported with 0
    // bytes used still goes out.
    if (r.used == 0) return;
  }
}

void Mx3_MPEG4DecodingStream::resizeVideo(int width, int height) {
  if (width == width_ && height == height_) return;
  if (!pictureWithinLimits(width, height)) {
    // The codec now decodes at a size no buffer here is made for: it gets
    // none until a layer header of a size within the limits comes.
    LOG4CPLUS_WARN(mediaPlayerLogger(), (header_ ? header_->Id : std::string())
                                            << " resizeVideo(): picture size out of limits: " << width << "x" << height);
    // Zeroing both also makes a return to the former size count as a change, so it is set up and
    // announced again.
    width_ = height_ = 0;
    return;
  }
  initDeinterlaceBuf(header_.get(), width, height);
  width_ = width;
  height_ = height;
  const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // For 320x240, luma is 76800 and the picture 115200 bytes; frame_ gets 76800 + 2 * 19200 + 64 =
  // 115264.
  pictureBytes_ = luma + luma / 2;
  // xvidcore writes chroma planes of rounded-up halves; the spare bytes keep
  // odd sizes inside the buffer.
  const std::size_t chroma = static_cast<std::size_t>((width + 1) / 2) * static_cast<std::size_t>((height + 1) / 2);
  frame_.assign(luma + 2 * chroma + 64, 0);
  if (header_) outSegment_->Segment = header_->Segment;
  setRawVideo(*outSegment_, "YV12/P3", width, height);
  LOG4CPLUS_DEBUG(mediaPlayerLogger(), "resizeVideo: " << *outSegment_);
  // A clone goes out because outSegment_ is kept and changed at the next size.
  output_->outputSegment(outSegment_->clone());
}

}  // namespace ks
