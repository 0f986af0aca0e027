#include "rerevuver/conversations/Nm_StreamBase.h"

#include "domainschema/schema/KeptPayloads.h"
#include "kscore/base/KsTime.h"
#include "kscore/logging/LogText.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "mediaplayer/interfaces/MatrixDecoder.h"
#include "platform/com/Costs.h"
#include "platform/com/SharedCharge.h"
#include "rerevuver/base/RerEvuverLog.h"
#include "rerevuver/conversations/Nm_Recorder.h"
#include "rerevuver/conversations/Nm_ConvSite.h"

namespace ks {
namespace {

// Media connections log in as this user with the recorder's AuthorizeKey.
constexpr char kMediaUser[] = "TestUser";

bool hasOption(const std::string& options, const char* word) { return options.find(word) != std::string::npos; }

}  // namespace

std::shared_ptr<com::SharedCharge> Nm_ConvSite::newPictureCharge(Nm_Conv&) {
  return std::make_shared<com::SharedCharge>(nullptr);
}


Nm_StreamBase::Nm_StreamBase() = default;

Nm_StreamBase::~Nm_StreamBase() {
  if (pictures_) pictures_->close("the player was closed");
  // The buffers kept for the pictures of streams that went are theirs too,
  // wherever they went (a console's apartment as well as a page's control):
  // those still playing take new ones as they need them.
  letGoOfKeptPayloads();
  // The linked recorder may be gone already when a whole registry is
  // deleted, so it is not touched here; unlink left it before.
  if (mediaSender_ && shell()) shell()->removeProtocol(mediaSender_.get());
  closeConnection();
  mediaSender_.reset();
  streamRec_.reset();
}

const std::shared_ptr<com::SharedCharge>& Nm_StreamBase::pictureCharge() {
  if (!pictures_) {
    // A conversation made outside a registry has nobody to charge.
    Nm_ConvSite* owner = siteOrNull();
    pictures_ = owner ? owner->newPictureCharge(*this) : std::make_shared<com::SharedCharge>(nullptr);
  }
  return pictures_;
}

bool Nm_StreamBase::admitPictures(std::int64_t width, std::int64_t height) {
  if (stopped_) return false;
  // A header lowers nothing its decoder charged: each header of a stream
  // that says less than it holds would otherwise give back what the
  // decoder keeps, until its next picture.
  const std::shared_ptr<com::SharedCharge>& charge = pictureCharge();
  if (com::cost::pictures(width, height).bytes <= charge->cost().bytes) return true;
  if (keepPictures(*charge, width, height).empty()) return true;
  picturesRefused();
  return false;
}

void Nm_StreamBase::picturesRefused() {
  const std::string why = pictureCharge()->refusal();
  if (stopped_ || why.empty()) return;
  stopped_ = true;
  LOG4CPLUS_INFO(rerevuverLogger(), logName() << ": stopped, its pictures are not kept: " << logSafe(why));
  onPicturesRefused();
  if (Nm_ConvSite* owner = siteOrNull()) owner->picturesRefused(*this, why);
}

void Nm_StreamBase::setStream(std::unique_ptr<NMStreamRec> rec) {
  streamIndex_ = rec->StreamIndex;
  fetching_ = false;
  if (rec->Channel.empty() || hasOption(rec->Options, ":stop:")) {
    closeConnection();
    return;
  }
  Nm_Recorder* linked = site().findConv(rec->Recorder).asRecorder();
  // A conversation follows one recorder: the one it followed before must
  // not tell it anything after the switch (nor after it is removed).
  if (recorder_ && recorder_ != linked) recorder_->removeListener(this);
  recorder_ = linked;
  streamRec_ = std::move(rec);
  applyStreamOptions();
  recorder_->addListener(this);
  if (recorder_->authorized() == 1) onRecorderState(*recorder_, true);
}

void Nm_StreamBase::onRecorderState(Nm_Recorder& recorder, bool authorized) {
  if (!streamRec_ || streamRec_->Channel.empty() || &recorder != recorder_) return;
  if (authorized) {
    const NMRecorderRec* where = recorder.recorderRec();
    if (!where) {
      LOG4CPLUS_WARN(rerevuverLogger(), logName() << ": recorder " << recorder.logName() << " has no address");
      return;
    }
    bindOutbound(recorderBinding(where->Address, where->Port, kMediaUser, recorder.authorizeKey()));
  }
  onStatus(authorized ? kStatusBound : kStatusNotAuthorized);
}

void Nm_StreamBase::onRecorderGone(Nm_Recorder& recorder) {
  if (&recorder == recorder_) recorder_ = nullptr;
}

void Nm_StreamBase::unlink() {
  if (recorder_) recorder_->removeListener(this);
  // What its stream may still announce while it waits to go, nobody sees.
  if (pictures_) pictures_->close("the player was closed");
}

void Nm_StreamBase::sendMediaFeedback(std::unique_ptr<MQ_MediaFeedbackRec> rec) {
  // Feedback comes from viewers at any moment; while the media connection
  // is closed or being replaced, writing would raise at the caller.
  if (!mediaSender_ || !loggedIn()) {
    LOG4CPLUS_INFO(rerevuverLogger(), "packet did not send: " << *rec);
    return;
  }
  mediaSender_->MediaFeedback(std::move(rec));
}

bool Nm_StreamBase::handleEvent(QcfShellEvent& event) {
  if (!noteShellEvent(event)) return false;
  return onMediaEvent(event);
}

bool Nm_StreamBase::onMediaEvent(QcfShellEvent& event) {
  if (event.type() == kShellConnected) {
    sendLiveQuery();
  } else if (event.type() == kShellDisconnected) {
    // A connection that went silent (a recorder stalled in the middle of a
    // picture) would otherwise leave the user a still picture and no word.
    if (const std::string why = lossReason(); !why.empty())
      LOG4CPLUS_WARN(rerevuverLogger(), logName() << ": the media connection of channel " << channelText()
                                               << " is dropped: " << why << "; connecting again");
    onStatus(kStatusLost);
  }
  return false;
}

void Nm_StreamBase::sendLiveQuery() {
  if (!streamRec_ || !mediaSender_) return;
  queryCookie_ = std::to_string(nextUniqueTimestamp());
  std::unique_ptr<MQ_MediaQueryRec> query = newMQ_MediaQueryRec();
  query->Id = name();
  query->Channel = streamRec_->Channel;
  query->StreamIndex = streamIndex_;
  query->Type = "Live";
  query->Options = streamRec_->Options;
  query->Cookie = queryCookie_;
  if (streamRec_->MobileOptions) query->MobileOptions.reset(streamRec_->MobileOptions->clone());
  mediaSender_->MediaQuery(std::move(query));
}

void Nm_StreamBase::onQueryResult(std::unique_ptr<MQ_QueryResultRec> rec) {
  const bool valid = rec->Valid;
  std::unique_ptr<MQ_FetchRec> fetch = newMQ_FetchRec();
  fetch->Id = name();
  fetch->Cookie = queryCookie_;
  if (mediaSender_) mediaSender_->Fetch(std::move(fetch));
  fetching_ = true;
  resendImageSettings();
  rec.reset();
  // The Fetch goes all the same; but a recorder that will send nothing (a
  // channel it does not have) must not leave a viewer that looks connected.
  if (!valid) {
    LOG4CPLUS_WARN(rerevuverLogger(), logName() << ": the recorder has no live stream for channel " << channelText()
                                             << " (its answer to the live query is not valid)");
    onStatus(kStatusRefused);
  }
}

std::string Nm_StreamBase::channelText() const { return streamRec_ ? logSafe(streamRec_->Channel, 32) : "-"; }

void Nm_StreamBase::bindMediaProtocol() {
  XmlShell& s = *shell();
  if (mediaSender_) s.removeProtocol(mediaSender_.get());
  mediaSender_ = MediaQueryProtocolImpl::create(&s, static_cast<MediaQueryProtocol*>(this), "");
  s.addProtocol(mediaSender_.get());
}

}  // namespace ks
