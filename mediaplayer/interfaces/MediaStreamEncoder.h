// Stream encoders: a decoded stream in, a coded stream out. Owned by the
// re-publishing stream that created it; one thread.
#pragma once

#include <memory>

namespace ks {

class MediaSegmentRec;
class MediaSampleRec;
class MX_EncodeStreamRec;

class MediaStreamEncoderSite {
 public:
  virtual ~MediaStreamEncoderSite() = default;
  virtual void encodedSegment(std::unique_ptr<MediaSegmentRec> segment) = 0;
  virtual void encodedSample(std::unique_ptr<MediaSampleRec> sample) = 0;
};

class MediaStreamEncoder {
 public:
  MediaStreamEncoder();
  virtual ~MediaStreamEncoder();
  MediaStreamEncoder(const MediaStreamEncoder&) = delete;
  MediaStreamEncoder& operator=(const MediaStreamEncoder&) = delete;

  // The configuration must carry a "RawVideo" MediaSegment; else an assertion.
  void open(std::unique_ptr<MX_EncodeStreamRec> config, MediaStreamEncoderSite* output);
  virtual void start() = 0;
  virtual void inputSegment(std::unique_ptr<MediaSegmentRec>) { unsupported(); }
  virtual void inputSample(std::unique_ptr<MediaSampleRec>) { unsupported(); }

 protected:
  [[noreturn]] static void unsupported();

  std::unique_ptr<MediaSegmentRec> header_;
  std::unique_ptr<MX_EncodeStreamRec> config_;
  MediaStreamEncoderSite* output_ = nullptr;
};

}  // namespace ks
