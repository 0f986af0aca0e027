/*
 * Relays one live channel to a worker apartment that does the decoding and drawing. Window picks
 * the apartment, creates the window unless rendering is off, and announces the thread viewer
 * there; until then apartment_ is null and entry() drops whatever is sent. Media from the recorder
 * and from a driver stream meet in MediaSegment and MediaSample, which pass them to the worker, or
 * to preview_ while a "VideoPreview" header is current. Records to the worker carry name(), which
 * ties them to this viewer's thread viewer.
 */
#include "rerevuver/viewers/Nm_MatrixViewer2.h"

#include "kscore/conversation/QcfComposerImpl.h"
#include "kscore/execution/Apartment.h"
#include "platform/text/Utf.h"
#include "rerevuver/apartments/Nm_Apartment.h"
#include "rerevuver/base/RerEvuverLog.h"
#include "rerevuver/conversations/Nm_ConvSite.h"
#include "rerevuver/viewers/Nm_MatrixPreview.h"
#include "rerevuver/viewers/Nm_ViewerParent.h"

namespace ks {
// Object detection outranks motion, so the first region asking for it ends the search, while a
// motion region only raises the level and the loop goes on. Null regions are skipped. With a
// motion region, a null and a detection region, level becomes 1 and then 2 is returned; with no
// regions the result is 0.
int cvDetectionLevel(const DX_SetImageProcessRec& imageProcess) {
  int level = 0;
  for (ImageProcessRec* region : imageProcess.ImageProcess) {
    if (!region) continue;
    if (region->IP_ObjDetection) return 2;
    if (region->IP_SoftMotion) level = 1;
  }
  return level;
}

Nm_MatrixViewer2::Nm_MatrixViewer2()
    : driverStream_(
          *this, [this](std::unique_ptr<MediaSegmentRec> rec) { MediaSegment(std::move(rec)); },
          [this](std::unique_ptr<MediaSampleRec> rec) { MediaSample(std::move(rec)); }) {}

Nm_MatrixViewer2::~Nm_MatrixViewer2() {
  // Left first, because its callbacks capture this and use preview_, which goes next.
  driverStream_.leave();
  preview_.reset();
  panoView_.reset();
  imageProcess_.reset();
  fitTimer_.reset();
}

NMApartmentProtocol* Nm_MatrixViewer2::entry(const char* what) {
  if (apartment_) return &apartment_->workerEntry();
  LOG4CPLUS_WARN(rerevuverLogger(), logName() << ": no apartment before a Window record; dropping " << what);
  return nullptr;
}

void Nm_MatrixViewer2::sendMessage(const std::string& code, const std::string& value) {
  NMApartmentProtocol* to = entry(code.c_str());
  if (!to) return;
  std::unique_ptr<NMMessageRec> rec = newNMMessageRec();
  rec->Id = name();
  rec->Code = code;
  rec->Value = value;
  to->NMMessage(std::move(rec));
}

void Nm_MatrixViewer2::sendVMsg(const std::string& code) {
  if (noRender_) return;
  // A status replaces the preview: with preview_ gone, MediaSample sends to the worker again until
  // another "VideoPreview" header arrives.
  preview_.reset();
  sendMessage("VMsg", code);
}

void Nm_MatrixViewer2::sendGMsg(const std::string& name, const std::string& value) {
  if (noRender_) return;
  sendMessage("GMsg." + name, value);
}

void Nm_MatrixViewer2::Window(std::unique_ptr<NMWindowRec> rec) {
  LOG4CPLUS_INFO(rerevuverLogger(), *rec);
  // Without rendering no window is made and the worker gets handle 0, but headers and samples are
  // still forwarded to it.
  noRender_ = rec->Options.find(":no_render:") != std::string::npos;
  const win::HWND parent = noRender_ ? 0 : resolveViewerParent(*this, rec->Parent);
  if (rec->Options.find(":auto_fit:") != std::string::npos) {
    fitTimer_ = createTimerInCurrentApartment();
    fitTimer_->start(this, kFitPeriodMs);
  }
  // Set before create, because onSize and onPaint reach the worker through apartment_ and their
  // messages would be dropped without it.
  apartment_ = &site().getApartment(rec->Apartment);
  // Options and Parent are read here because create takes the record away.
  const std::string options = rec->Options;
  const bool topLevel = rec->Parent.empty();
  if (!noRender_) {
    create(parent, std::move(rec));
    if (topLevel && hwnd()) {
      const std::u16string title = win::utf8ToUtf16(name());
      win::SetWindowTextW(hwnd(), title.c_str());
    }
  }
  std::unique_ptr<NMInitThreadViewerRec> init = newNMInitThreadViewerRec();
  init->Name = name();
  init->HWnd = noRender_ ? 0 : static_cast<std::uint32_t>(hwnd());
  // The worker decodes the pictures; this conversation's page pays for them.
  apartment_->handOverPictures(name(), pictureCharge());
  // Comes before the status and the options, which are addressed by name to the thread viewer set
  // up here.
  apartment_->workerEntry().InitThreadViewer(std::move(init));
  sendVMsg("");
  sendMessage("SetOptions", options);
}

void Nm_MatrixViewer2::Stream(std::unique_ptr<NMStreamRec> rec) {
  sendMessage("Reset", "");
  sendGMsg("ChannelName", rec->Channel);
  sendGMsg("ChannelDescription", rec->ChannelDescription);
  sendMessage("SetOptions2", rec->Options);
  // setStream takes the record, so the texts and options for the worker are sent from it first.
  // isBound is asked afterwards and so tells about the new stream.
  setStream(std::move(rec));
  sendVMsg(isBound() ? "NS:Requesting" : "");
}

void Nm_MatrixViewer2::DriverStream(std::unique_ptr<NMDriverStreamRec> rec) {
  const std::string channel = rec->Channel;
  driverStream_.subscribe(site(), std::move(rec));
  sendGMsg("ChannelName", channel);
}

void Nm_MatrixViewer2::onDriverOutput(std::unique_ptr<NVDriverOutputRec> rec) {
  driverStream_.replay(std::move(rec), name());
}

void Nm_MatrixViewer2::SetImageProcess(std::unique_ptr<DX_SetImageProcessRec> rec) {
  imageProcess_ = std::move(rec);
  resendImageSettings();
}

void Nm_MatrixViewer2::SetPanoView(std::unique_ptr<DX_PanoViewRec> rec) {
  // Unlike the image process, the view is forwarded whether or not the stream is being fetched.
  // Without an apartment it is only stored.
  panoView_ = std::move(rec);
  NMApartmentProtocol* to = entry("SetPanoView");
  if (!to) return;
  std::unique_ptr<NMSetPanoViewRec> out = newNMSetPanoViewRec();
  out->Id = name();
  out->PanoView.reset(panoView_->clone());
  to->SetPanoView(std::move(out));
}

void Nm_MatrixViewer2::resendImageSettings() {
  // SetImageProcess may come before the stream is fetched; the record then just waits in
  // imageProcess_.
  if (!fetching() || !imageProcess_) return;
  sendCvControl(*imageProcess_);
  NMApartmentProtocol* to = entry("SetImageProcess");
  if (!to) return;
  std::unique_ptr<NMSetImageProcessRec> out = newNMSetImageProcessRec();
  out->Id = name();
  // The worker gets a clone, so that the original stays here for the next resend.
  out->SetImageProcess.reset(imageProcess_->clone());
  to->SetImageProcess(std::move(out));
}

// Sends one request per setting, with the number as decimal text. For a single region with soft
// motion and a Priority of 3 the recorder gets "cv.detection" = "1" and then "cv.priority" = "3".
// Without a sender nothing is sent.
void Nm_MatrixViewer2::sendCvControl(const DX_SetImageProcessRec& imageProcess) {
  MediaQueryProtocolImpl* sender = mediaQuerySender();
  if (!sender) return;
  const std::pair<const char*, int> requests[] = {{"cv.detection", cvDetectionLevel(imageProcess)},
                                                  {"cv.priority", imageProcess.Priority}};
  for (const auto& [what, value] : requests) {
    std::unique_ptr<MQ_MRQInfoRec> rec = newMQ_MRQInfoRec();
    rec->Id = name();
    rec->Cookie = cookie();
    rec->Name = what;
    rec->Value = std::to_string(value);
    sender->MRQInfo(std::move(rec));
  }
}

// The worker finds the thread viewer by the record's Id, which a recorder
// need not fill in for samples: it becomes this conversation's name.
void Nm_MatrixViewer2::toApartment(std::unique_ptr<MediaSegmentRec> rec) {
  rec->Id = name();
  if (NMApartmentProtocol* to = entry("a stream header")) to->MediaSegment(std::move(rec));
}

void Nm_MatrixViewer2::toApartment(std::unique_ptr<MediaSampleRec> rec) {
  rec->Id = name();
  if (NMApartmentProtocol* to = entry("a sample")) to->MediaSample(std::move(rec));
}

// The header decides where the samples after it go: "VideoPreview" makes preview_, which
// MediaSample then feeds, and an admitted header of another codec removes it. A header without
// VideoInfo is not charged, and after a stop admitPictures is not asked.
void Nm_MatrixViewer2::MediaSegment(std::unique_ptr<MediaSegmentRec> rec) {
  // The thread viewer's decoder charges the pictures it keeps; a header
  // that announces more than may be kept stops the stream before it.
  if (const VideoInfoRec* video = rec->VideoInfo.get();
      stopped() || (video && !admitPictures(video->Width, video->Height)))
    return;
  if (rec->Codec == "VideoPreview") {
    // The old preview goes before the new one is built; assignment alone would have both alive at
    // once for the same viewer.
    preview_.reset();
    preview_ = std::make_unique<Nm_MatrixPreview>(*this);
    preview_->onSegment(std::move(rec));
    return;
  }
  preview_.reset();
  toApartment(std::move(rec));
}

void Nm_MatrixViewer2::MediaSample(std::unique_ptr<MediaSampleRec> rec) {
  if (stopped()) return;
  if (preview_)
    preview_->onSample(std::move(rec));
  else
    toApartment(std::move(rec));
}

void Nm_MatrixViewer2::MRQInfo(std::unique_ptr<MQ_MRQInfoRec> rec) {
  rec->Id = name();
  if (NMApartmentProtocol* to = entry("MRQInfo")) to->MRQInfo(std::move(rec));
}

void Nm_MatrixViewer2::onTimer(KsTimer& timer) {
  // The timer can run without a window to fit, because Window starts it on ":auto_fit:" even when
  // rendering is off.
  if (&timer == fitTimer_.get() && !noRender_) fitToParent(hwnd());
}

void Nm_MatrixViewer2::onSize(int, int) {
  if (noRender_) return;
  sendMessage("WndResize", "");
  if (preview_) preview_->windowResized();
}

void Nm_MatrixViewer2::onPaint() {
  // A preview source that follows the window draws on the screen itself;
  // a repaint by the worker would cover its pictures.
  if (noRender_ || (preview_ && preview_->hasMoveSink())) return;
  sendMessage("WndPaint", "");
}

void Nm_MatrixViewer2::unlink() {
  LOG4CPLUS_INFO(rerevuverLogger(), logName() << " [3gp] onReplacement()");
  // Both media sources are left before Close is sent, so that the thread viewer is closed after
  // the last header and sample forwarded to it.
  Nm_StreamBase::unlink();
  driverStream_.leave();
  // Before a Window record there is no thread viewer to close.
  if (apartment_) sendMessage("Close", "");
}

}  // namespace ks
