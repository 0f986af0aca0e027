/*
 * Decodes samples and writes each picture as RGB or YUY2 straight into the output buffer its owner
 * provides. A sample passes from decodeSample() through decodePacket() to writePictures(), which
 * empties the codec and returns how many pictures were written. A picture's size is announced as a
 * segment before the picture is written, so the owner can match its buffer to it. init() must come
 * first, since it sets the picture guard and opens the codec.
 */
#include "mediaplayer/ffmpeg/Mx3_FFmpegMatrixDecoder.h"

#include <string>

#include "domainschema/MediaSampleKind.h"
#include "domainschema/RawVideoFormat.h"
#include "mediaplayer/common/Body.h"
#include "mediaplayer/common/MediaPlayerLog.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/common/ThreadScratch.h"
#include "mediaplayer/ffmpeg/FFmpegLibrary.h"
#include "mediaplayer/output/DecodedOutput.h"
#include "platform/imaging/ColorConvert.h"
#include "platform/imaging/Deinterlace.h"

namespace ks {

Mx3_FFmpegMatrixDecoder::Mx3_FFmpegMatrixDecoder() = default;

Mx3_FFmpegMatrixDecoder::Mx3_FFmpegMatrixDecoder(const FFApi& api) : core_(api) {}

Mx3_FFmpegMatrixDecoder::~Mx3_FFmpegMatrixDecoder() {
  // Scratch is reserved under this object's address, so it has to be given back before the address
  // goes away.
  if (deinterlace_) deinterlace_->release(this);
}

Mx3_ThreadSpecific& Mx3_FFmpegMatrixDecoder::deinterlaceScratch() { return Mx3_ThreadSpecific::instance(); }

AVCodecID Mx3_FFmpegMatrixDecoder::codecIdOf(const std::string& codec) {
  if (codec == "FF_MPEG4" || codec == "MPEG4") return AV_CODEC_ID_MPEG4;
  if (codec == "FF_H263") return AV_CODEC_ID_H263;
  if (codec == "FF_H264") return AV_CODEC_ID_H264;
  if (codec == "JPEG") return AV_CODEC_ID_MJPEG;
  // An unknown name is not rejected here: the core finds no decoder for this id, and openDecoder()
  // reports the error.
  return AV_CODEC_ID_NONE;
}

void Mx3_FFmpegMatrixDecoder::init() {
  initFFmpegLibrary();
  // The codec's pictures are charged before it holds them: a stream whose
  // first key frame is far larger than its header said would otherwise
  // hold them until it announces them.
  core_.guardPictures(
      [this](int width, int height, int pictures) { return mayKeepPictures(width, height, pictures); });
  if (header_) codecId_ = codecIdOf(header_->Codec);
  openDecoder();
}

void Mx3_FFmpegMatrixDecoder::openDecoder() {
  // A newly opened codec knows nothing of the stream, so it needs the codec header, a key frame
  // and a fresh announcement again.
  headerPending_ = true;
  announcePending_ = true;
  keySeen_ = false;
  if (openVideoCodec(core_, codecId_)) return;
  // The failure is reported as a copy of the input header with its codec name replaced. The core
  // stays closed, so decodeSample() then returns 0 for each sample.
  if (header_ && hasSite()) {
    std::unique_ptr<MediaSegmentRec> error = header_->clone();
    error->Codec = "NS:CodecError";
    announceOutput(std::move(error));
  }
}

std::int32_t Mx3_FFmpegMatrixDecoder::decodeSample(MediaSampleRec& sample, std::int32_t) {
  if (!core_.isOpen()) return 0;
  if (isControlSample(sample.F)) {
    if (sample.Marker) passMarker(*sample.Marker);
    return 0;
  }
  if (isAudioSample(sample.F)) return 0;
  // Pictures before the first key frame refer to ones the codec never had, so they are dropped.
  if (!keySeen_) {
    if (!isKeyFrameSample(sample.F)) return 0;
    keySeen_ = true;
  }
  return decodePacket(takeCodecHeader(headerPending_, header_.get()), bodyBytes(sample.body), bodySize(sample.body),
                      sample);
}

std::int32_t Mx3_FFmpegMatrixDecoder::decodePacket(CodecHeaderBytes head, const std::uint8_t* data,
                                                   std::size_t size, const MediaSampleRec& ref) {
  if (size == 0) return 0;
  // The tag is a constant 0: pictures are written in the order they come out and are not matched
  // to their samples.
  const int rc = core_.send(head.data, head.size, data, size, 0);
  if (rc < 0) {
    LOG4CPLUS_WARN(mediaPlayerLogger(), "avcodec_decode_video(): failed: size: " << bodySize(ref.body)
                                                                               << ", ft: " << ref.F << ", ret: " << rc);
    return 0;
  }
  // The size the codec has learnt can be announced before a picture is ready, which matters when
  // reordering delays the first one. announce() reads only width and height, so a picture without
  // planes is enough.
  if (announcesCodedSize()) {
    const int w = core_.codedWidth(), h = core_.codedHeight();
    if (announcePending_ || !outSegment_ || !outSegment_->RawVideo || outSegment_->RawVideo->Width != w ||
        outSegment_->RawVideo->Height != h) {
      announcePending_ = false;
      FFPicture coded;
      coded.width = w;
      coded.height = h;
      announce(coded);
    }
  }
  return writePictures();
}

std::int32_t Mx3_FFmpegMatrixDecoder::endOfStream() {
  if (!core_.isOpen()) return 0;
  // Once told of the end, the codec releases the pictures it was holding back for reordering, and
  // writePictures() collects them.
  core_.drain();
  const std::int32_t count = writePictures();
  // The codec starts afresh with the next block, which must be a key frame.
  keySeen_ = false;
  headerPending_ = true;
  return count;
}

std::int32_t Mx3_FFmpegMatrixDecoder::writePictures() {
  std::int32_t count = 0;
  FFPicture picture;
  while (core_.receive(picture)) {
    // If the stream goes from 352x288 to 704x576, the first larger picture triggers a new
    // announcement before it is written.
    if (!announcePending_ && outSegment_ && outSegment_->RawVideo &&
        (outSegment_->RawVideo->Width != picture.width || outSegment_->RawVideo->Height != picture.height))
      announcePending_ = true;
    if (announcePending_) {
      announcePending_ = false;
      announce(picture);
    }
    // A picture that could not be written is not counted, but the loop goes on so that the codec
    // is left empty.
    if (writePicture(picture)) {
      pictureWritten();
      ++count;
    }
  }
  return count;
}

void Mx3_FFmpegMatrixDecoder::announce(const FFPicture& picture) {
  outSegment_ = newRawVideoSegment(header_.get(), true);
  setRawVideo(*outSegment_, wantsRgb() ? RawVideoFormat::kRGB : RawVideoFormat::kYUY2, picture.width, picture.height);
  if (header_ && header_->Interlaced) {
    if (!deinterlace_) deinterlace_ = &deinterlaceScratch();
    deinterlace_->reserve(this, static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height));
  }
  LOG4CPLUS_INFO(mediaPlayerLogger(), "FFmpeg: segment: " << *outSegment_);
  // The owner gets a copy; outSegment_ stays here as the record of the announced size and format
  // that later pictures are compared with.
  announceOutput(outSegment_->clone());
}

bool Mx3_FFmpegMatrixDecoder::writePicture(const FFPicture& pic) {
  const int w = pic.width, h = pic.height;
  // Follows the format that was announced rather than asking wantsRgb() again, so the bytes match
  // the segment the owner received.
  const bool rgb = outSegment_ && outSegment_->RawVideo && rawVideoFormatOf(outSegment_->RawVideo->Format) == RawVideoFormat::kRGB;
  // The owner may have no buffer yet, or one for another size: nothing is
  // written then, rather than past its end.
  if (!outputFits(static_cast<std::int64_t>(w) * (rgb ? 3 : 2), h)) {
    LOG4CPLUS_WARN(mediaPlayerLogger(), "buffer is NULL");
    return false;
  }
  const std::uint8_t* planes[3] = {pic.planes[0], pic.planes[1], pic.planes[2]};
  int strides[3] = {pic.strides[0], pic.strides[1], pic.strides[2]};
  if (header_ && header_->Interlaced && deinterlace_) {
    // Only luma is deinterlaced. The result is packed, so its stride becomes the width, while the
    // chroma planes keep the codec's own strides.
    std::uint8_t* scratch = deinterlace_->reserve(this, static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    ipp::ippiDeinterlaceFilterCAVT_8u_C1R(planes[0], strides[0], scratch, w, 100, {w, h});
    planes[0] = scratch;
    strides[0] = w;
  }
  const ipp::IppStatus st = rgb ? ipp::ippiYUV420ToBGR_8u_P3C3R(planes, strides, outBuffer_, outStride_, {w, h})
                                : ipp::ippiYCbCr420ToYCbCr422_8u_P3C2R(planes, strides, outBuffer_, outStride_, {w, h});
  // A failed conversion gives false, so the picture is not counted as written.
  return st == ipp::ippStsNoErr;
}

}  // namespace ks
