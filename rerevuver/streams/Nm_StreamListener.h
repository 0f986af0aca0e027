// What follows a Stream conversation's decoded output: the Window
// conversations that show it. The records are lent for the call. Called on
// the thread of the apartment that owns both.
#pragma once

namespace ks {

class MediaSampleRec;
class MediaSegmentRec;
class Nm_Stream;

class Nm_StreamListener {
 public:
  virtual ~Nm_StreamListener() = default;
  // A decoded stream header (or a pseudo-codec such as "NS:CodecError").
  virtual void onSegment(Nm_Stream& stream, const MediaSegmentRec& header) = 0;
  virtual void onSample(Nm_Stream& stream, const MediaSampleRec& sample) = 0;
  // The stream is being deleted: it must not be called again.
  virtual void onStreamGone(Nm_Stream& stream) = 0;
};

}  // namespace ks
