// Stream decoders: a coded stream (a header and its samples) in, a decoded
// stream (a "RawVideo" header and one sample per picture) out to a sink.
// A decoder is owned by the stream that created it and is driven by that
// stream's thread; it calls its sink and site synchronously on that thread.
#pragma once

#include <cstdint>
#include <memory>

namespace ks {

class MediaSegmentRec;
class MediaSampleRec;
class MX_DecodeStreamRec;
class XtagHandler;

// Where a stream decoder's output goes; implemented by the stream's owner.
class MediaStreamConfig {
 public:
  virtual ~MediaStreamConfig() = default;
  // Before the first sample and whenever the picture format changes.
  virtual void outputSegment(std::unique_ptr<MediaSegmentRec> segment) = 0;
  virtual void outputSample(std::unique_ptr<MediaSampleRec> sample) = 0;
  // A run of samples that the configuration's BufferType 1 asked for is complete.
  virtual void endOfRun() = 0;
  virtual void discardSample(std::unique_ptr<XtagHandler> record) = 0;
};

class MediaStreamDecoderSite {
 public:
  virtual ~MediaStreamDecoderSite() = default;
  // Called with 1 right before a decoded picture's sample goes to the sink.
  virtual void pictureDecoded(std::int32_t count) = 0;
};

class MediaStreamDecoder {
 public:
  MediaStreamDecoder();
  virtual ~MediaStreamDecoder();
  MediaStreamDecoder(const MediaStreamDecoder&) = delete;
  MediaStreamDecoder& operator=(const MediaStreamDecoder&) = delete;

  // Keeps the sink and site (not owned), takes the configuration, copies
  // its header and starts the decoder.
  void open(std::unique_ptr<MX_DecodeStreamRec> config, MediaStreamConfig* output, MediaStreamDecoderSite* site);
  // Announces the output stream and opens the codec.
  virtual void start() = 0;
  virtual void inputSample(std::unique_ptr<MediaSampleRec> sample) = 0;
  // The stream ends (or its codec changes and another decoder takes over):
  // pictures the codec still holds go to the sink now. Samples after it
  // start anew from a key frame.
  virtual void endOfStream() {}

 protected:
  // Declared in the order they are destroyed last to first.
  std::unique_ptr<MediaSegmentRec> header_;      // clone of the configuration's MediaSegment
  std::unique_ptr<MediaSegmentRec> outSegment_;  // the pending output segment
  std::unique_ptr<MX_DecodeStreamRec> config_;
  MediaStreamDecoderSite* site_ = nullptr;
  MediaStreamConfig* output_ = nullptr;

  bool runMode() const;  // BufferType 1
};

}  // namespace ks
