// Any plug-in frame decoder T used as a stream decoder: samples are decoded
// (or held for backward runs) by the predictive base, T writes each picture
// into the thread's picture buffer, and every picture leaves as a
// "RawVideo" sample ("YUY2/C2", or "RGB888/C3" where T announced
// "RGB/C3"). The wrapper is T's site. Owned and driven like any stream
// decoder; one thread.
#pragma once

#include <memory>

#include "domainschema/MediaSampleKind.h"
#include "domainschema/RawVideoFormat.h"
#include "kscore/base/AssertionException.h"
#include "mediafoundation/plugins/Mf_WrappedPictures.h"
#include "mediaplayer/common/MediaPlayerLog.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/interfaces/MatrixDecoder.h"
#include "mediaplayer/stream/Mx3_PredictiveDecodingStream.h"

namespace ks {

template <typename T>
class Mf_StreamDecoder : public Mx3_PredictiveDecodingStream, public MatrixDecoderSite {
 public:
  ~Mf_StreamDecoder() override {
    pictures_.drop();
    decoder_.reset();
  }

  void start() override { openDecoder(); }

  void inputSample(std::unique_ptr<MediaSampleRec> sample) override {
    // The base reopens after a failed decode; a frame decoder that cannot
    // be reopened leaves the stream without one instead of ending its owner.
    try {
      Mx3_PredictiveDecodingStream::inputSample(std::move(sample));
    } catch (const AssertionException& e) {
      LOG4CPLUS_ERROR(mediaPlayerLogger(), "Xvid decode failed: " << assertionText(e));
    }
  }

  // MatrixDecoderSite
  void decodedMediaSegment(std::unique_ptr<MediaSegmentRec> segment) override {
    outSegment_ = std::move(segment);
    if (outSegment_->RawVideo && rawVideoFormatOf(outSegment_->RawVideo->Format) == RawVideoFormat::kRGB) outSegment_->RawVideo->Format = rawVideoFormatText(RawVideoFormat::kRGB888);
    output_->outputSegment(outSegment_->clone());
    // A layout this stream cannot carry is raised by the next decode.
    if (decoder_ && bytesPerPixel() > 0) prepareOutputBuffer();
  }
  void decodedMediaSample() override {
    std::unique_ptr<MediaSampleRec> out = pictures_.picture(header_.get());
    if (site_) site_->pictureDecoded(1);
    output_->outputSample(std::move(out));
  }
  // A stream decoder runs in a script's own conversations, which nobody
  // is charged for.
  std::shared_ptr<com::SharedCharge> pictureCharge() override { return nullptr; }
  std::int32_t outputFormatFlags() override {
    return header_ && header_->SegMeta && !header_->SegMeta->PanoModel.empty() ? kOutputRgb : 0;
  }

 protected:
  void openDecoder() override {
    decoder_ = std::make_unique<T>();
    try {
      decoder_->open(config_ ? config_->clone() : nullptr, this);
    } catch (...) {
      decoder_.reset();  // never decode with a half-opened frame decoder
      throw;
    }
  }

  void decodeSample(std::unique_ptr<MediaSampleRec> sample) override {
    if (!isPictureSample(sample->F)) {
      output_->outputSample(std::move(sample));
      return;
    }
    if (!decoder_) return;
    prepareOutputBuffer();
    decoder_->decodeSample(pictures_.hold(std::move(sample)), 0);
  }

  void flushDecoder() override {
    if (decoder_) decoder_->flush();
  }

  T* frameDecoder() const { return decoder_.get(); }

 private:
  // 3 for "RGB888/C3", 2 for "YUY2/C2", 0 for a layout it cannot carry.
  std::int32_t bytesPerPixel() const {
    const std::string& f = outSegment_->RawVideo ? outSegment_->RawVideo->Format : std::string();
    const RawVideoFormat format = rawVideoFormatOf(f);
    return format == RawVideoFormat::kRGB888 || format == RawVideoFormat::kYUY2 ? packedPixelBytes(format) : 0;
  }

  void prepareOutputBuffer() {
    if (!outSegment_) return;
    KS_CHECK(outSegment_->RawVideo, "rv");
    const std::int32_t bpp = bytesPerPixel();
    KS_CHECK(bpp > 0, "0 && \"Unsupported format\"");
    pictures_.prepare(*decoder_, outSegment_->RawVideo->Width, outSegment_->RawVideo->Height, bpp);
  }

  std::unique_ptr<T> decoder_;
  Mf_WrappedPictures pictures_;
};

}  // namespace ks
