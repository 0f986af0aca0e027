// The base of every conversation with a media connection of its own to a
// recorder (the stream conversations, the matrix viewers, the metadata
// query). A Stream record names the recorder conversation and the channel;
// the conversation joins that recorder's listeners and, whenever the
// recorder is authorized, binds its media connection with the user
// "TestUser" and the recorder's AuthorizeKey. Once logged in it asks for the
// live stream and answers the QueryResult with a Fetch; subclasses take the
// stream header and the samples.
//
// Media records that a class does not handle are dropped with a DEBUG line
// (Nm_DroppingReceiver).
// Owned by its registry; used on that registry's apartment thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "domainschema/MediaQuery.gen.h"
#include "rerevuver/conversations/Nm_Conv.h"
#include "rerevuver/conversations/Nm_DroppingReceiver.h"
#include "rerevuver/conversations/Nm_OutboundPin.h"
#include "rerevuver/conversations/Nm_RecorderListener.h"

namespace ks {

namespace com {
class SharedCharge;
}

using Nm_MediaReceiver = Nm_DroppingReceiver<MediaQueryProtocol, MediaQueryProtocolDummy>;

class Nm_StreamBase : public Nm_Conv, public Nm_OutboundPin, public Nm_MediaReceiver, public Nm_RecorderListener {
 public:
  // Codes of onStatus.
  enum Status : int {
    kStatusNotAuthorized = 1,  // the linked recorder is not (or no longer) authorized
    kStatusBound = 2,          // authorized; the media connection was just (re)bound
    kStatusLost = 3,           // the media connection was lost
    kStatusRefused = 4,        // the recorder answered the live query as not valid (no such channel)
  };

  Nm_StreamBase();
  ~Nm_StreamBase() override;

  // NMConversationProtocol
  void Stream(std::unique_ptr<NMStreamRec> rec) override { setStream(std::move(rec)); }
  // Leaves the linked recorder's listeners.
  void unlink() override;
  // Written on the media connection; dropped (logged) while it is not logged in.
  void sendMediaFeedback(std::unique_ptr<MQ_MediaFeedbackRec> rec) override;

  // Shell events of the media connection.
  bool handleEvent(QcfShellEvent& event) override;
  void QueryResult(std::unique_ptr<MQ_QueryResultRec> rec) override { onQueryResult(std::move(rec)); }
  void bindProtocols() override { bindMediaProtocol(); }

  void onRecorderState(Nm_Recorder& recorder, bool authorized) override;
  void onRecorderGone(Nm_Recorder& recorder) override;

  // Links the conversation to the record's recorder and channel; an empty
  // Channel or ":stop:" closes the media connection instead.
  virtual void setStream(std::unique_ptr<NMStreamRec> rec);
  // Reads the options of the kept record.
  virtual void applyStreamOptions() {}
  // After each Fetch.
  virtual void resendImageSettings() {}
  virtual void onStatus(int code) { (void)code; }
  // "connected" sends the live query, "disconnected" reports kStatusLost
  // (and, when the connection was dropped for its silence, says so at WARN).
  virtual bool onMediaEvent(QcfShellEvent& event);
  // Whatever it says, the query is fetched; one not valid is said at WARN
  // and reported as kStatusRefused.
  virtual void onQueryResult(std::unique_ptr<MQ_QueryResultRec> rec);
  // Registers the media sender with the shell, this conversation receiving.
  void bindMediaProtocol();

  // What this conversation's decoded pictures cost whoever made it
  // (Nm_ConvSite::newPictureCharge), shared with the decoders that make
  // them, on whichever thread: a decoder charges it at the size of every
  // output it announces (MatrixDecoder). Made on first use; it takes
  // nothing more once the conversation is unlinked or goes.
  const std::shared_ptr<com::SharedCharge>& pictureCharge();
  // Whether the pictures a stream header announces may be kept, charged as
  // a decoder's would be; what the header says only lets the decoder
  // begin, which charges what it really keeps. Refused, the conversation
  // stops (picturesRefused).
  bool admitPictures(std::int64_t width, std::int64_t height);
  // Its pictures were refused, here or where a worker decodes them: the
  // conversation stops, decodes nothing more and is closed by its site.
  // Nothing when its charge was not refused (a worker's word about a
  // conversation that took the name since). Registry's thread.
  void picturesRefused();
  bool stopped() const { return stopped_; }

  const NMStreamRec* streamRec() const { return streamRec_.get(); }
  Nm_Recorder* recorder() const { return recorder_; }
  const std::string& queryCookie() const { return queryCookie_; }
  bool fetching() const { return fetching_; }
  int streamIndex() const { return streamIndex_; }

 protected:
  void sendLiveQuery();
  // The kept Stream record's channel as a log line may show it.
  std::string channelText() const;
  // Null before the first binding.
  MediaQueryProtocolImpl* mediaQuerySender() const { return mediaSender_.get(); }
  // The conversation stops for its pictures: what it holds of them goes.
  virtual void onPicturesRefused() {}

 private:
  std::unique_ptr<MediaQueryProtocolImpl> mediaSender_;
  std::unique_ptr<NMStreamRec> streamRec_;
  Nm_Recorder* recorder_ = nullptr;
  std::string queryCookie_;
  bool fetching_ = false;
  int streamIndex_ = 0;
  std::shared_ptr<com::SharedCharge> pictures_;
  bool stopped_ = false;
};

}  // namespace ks
