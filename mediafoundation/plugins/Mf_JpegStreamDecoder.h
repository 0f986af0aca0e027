// A plug-in JPEG frame decoder T used as a stream decoder: every picture
// leaves as a "BGR888/C3" sample of width x height x 3 bytes. A picture
// that fails restarts T. Owned and driven like any stream decoder; one
// thread.
#pragma once

#include <memory>

#include "domainschema/MediaSampleKind.h"
#include "domainschema/RawVideoFormat.h"
#include "kscore/base/AssertionException.h"
#include "mediafoundation/plugins/MediaFoundationLog.h"
#include "mediafoundation/plugins/Mf_WrappedPictures.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/interfaces/MatrixDecoder.h"
#include "mediaplayer/interfaces/MediaStreamDecoder.h"

namespace ks {

template <typename T>
class Mf_JpegStreamDecoder : public MediaStreamDecoder, public MatrixDecoderSite {
 public:
  ~Mf_JpegStreamDecoder() override {
    pictures_.drop();
    decoder_.reset();
  }

  void start() override {
    decoder_ = std::make_unique<T>();
    decoder_->open(config_ ? config_->clone() : nullptr, this);
  }

  void inputSample(std::unique_ptr<MediaSampleRec> sample) override {
    try {
      decodeSample(std::move(sample));
    } catch (const AssertionException& e) {
      LOG4CPLUS_ERROR(mediaFoundationLogger(), "JPEG decode failed: " << assertionText(e));
      start();
    }
    if (runMode()) output_->endOfRun();
  }

  // MatrixDecoderSite
  void decodedMediaSegment(std::unique_ptr<MediaSegmentRec> segment) override {
    LOG4CPLUS_INFO(mediaFoundationLogger(), "[ijg]decodedMediaSegment:  " << *segment);
    outSegment_ = std::move(segment);
    outSegment_->Segment = header_ ? header_->Segment : std::string();
    prepareOutputBuffer();
    output_->outputSegment(outSegment_->clone());
  }
  void decodedMediaSample() override {
    std::unique_ptr<MediaSampleRec> out = pictures_.picture(header_.get());
    if (site_) site_->pictureDecoded(1);
    output_->outputSample(std::move(out));
  }
  // A stream decoder runs in a script's own conversations, which nobody
  // is charged for.
  std::shared_ptr<com::SharedCharge> pictureCharge() override { return nullptr; }

 protected:
  void decodeSample(std::unique_ptr<MediaSampleRec> sample) {
    if (!isPictureSample(sample->F)) {
      output_->outputSample(std::move(sample));
      return;
    }
    prepareOutputBuffer();
    decoder_->decodeSample(pictures_.hold(std::move(sample)), 0);
  }

 private:
  void prepareOutputBuffer() {
    if (!outSegment_) return;
    RawVideoRec* rv = outSegment_->RawVideo.get();
    if (rv && rawVideoFormatOf(rv->Format) == RawVideoFormat::kRGB) rv->Format = rawVideoFormatText(RawVideoFormat::kBGR888);
    KS_CHECK(rv && rawVideoFormatOf(rv->Format) == RawVideoFormat::kBGR888, "rv && rv->Format == \"BGR888/C3\"");
    pictures_.prepare(*decoder_, rv->Width, rv->Height, 3);
  }

  std::unique_ptr<T> decoder_;
  Mf_WrappedPictures pictures_;
};

}  // namespace ks
