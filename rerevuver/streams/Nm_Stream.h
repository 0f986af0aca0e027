// The "Stream" conversation: a live channel of a recorder on a media
// connection of its own (the stream base), decoded by a stream decoder made
// from each stream header; the decoded header and pictures go to the
// windows that listen to it. ":no_dec:" in the Stream record's options
// leaves the stream undecoded and the windows without pictures.
//
// Owned by the live-view service and used on its apartment's thread. The
// listeners are not owned: a window leaves the set when it goes, and a
// stream that goes tells the windows still in it.
#pragma once

#include <memory>
#include <set>

#include "mediaplayer/interfaces/MediaStreamDecoder.h"
#include "rerevuver/conversations/Nm_StreamBase.h"
#include "rerevuver/streams/Nm_StreamListener.h"

namespace ks {

class Nm_Stream final : public Nm_StreamBase, public MediaStreamDecoderSite, public MediaStreamConfig {
 public:
  Nm_Stream();
  ~Nm_Stream() override;

  Nm_Stream* asStream() override { return this; }
  void applyStreamOptions() override;

  // MediaQueryProtocol
  void MediaSegment(std::unique_ptr<MediaSegmentRec> rec) override { onMediaSegment(std::move(rec)); }
  void MediaSample(std::unique_ptr<MediaSampleRec> rec) override { onMediaSample(std::move(rec)); }
  // A new decoder per header; the old one goes after the new one announced
  // its output.
  void onMediaSegment(std::unique_ptr<MediaSegmentRec> header);
  void onMediaSample(std::unique_ptr<MediaSampleRec> sample);

  // MediaStreamDecoderSite
  void pictureDecoded(std::int32_t) override {}
  // MediaStreamConfig: the decoder's output, lent to every listener.
  void outputSegment(std::unique_ptr<MediaSegmentRec> segment) override;
  void outputSample(std::unique_ptr<MediaSampleRec> sample) override;
  void endOfRun() override {}
  void discardSample(std::unique_ptr<XtagHandler> record) override { record.reset(); }

  // Each listener at most once.
  void addListener(Nm_StreamListener* listener) { listeners_.insert(listener); }
  void removeListener(Nm_StreamListener* listener) { listeners_.erase(listener); }
  bool noDecode() const { return noDecode_; }

 private:
  bool noDecode_ = false;
  std::unique_ptr<MediaStreamDecoder> decoder_;
  std::set<Nm_StreamListener*> listeners_;
};

}  // namespace ks
