/*
 * Runs the thread viewers of one apartment on its worker thread. Replayed records come in by
 * viewer name and are queued in or applied to that viewer; when the batch is through,
 * afterDispatch does the decoding in rounds. Charges for pictures come by a separate route, the
 * handover, and must be put there before the matching InitThreadViewer is sent. Refusals go back
 * over the back channel.
 */
#include "rerevuver/apartments/Nm_Thread.h"

#include <vector>

#include "kscore/conversation/QcfComposerImpl.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/create/DecoderCreation.h"
#include "rerevuver/base/RerEvuverLog.h"
#include "rerevuver/threadviewer/Nm_ThreadViewer.h"

namespace ks {
namespace {

constexpr char kViewerPrefix[] = "NmTvr:";
constexpr char kGeneralPrefix[] = "GMsg.";

}  // namespace

void Nm_PictureHandover::put(const std::string& viewer, std::shared_ptr<com::SharedCharge> charge) {
  std::lock_guard lock(mutex_);
  waiting_[viewer].push_back(std::move(charge));
}

// First in, first out per name: if charges A and B were put for one viewer name, its first
// InitThreadViewer gets A and the second B. An entry is erased with its last charge, so a list
// that is found has a front.
std::shared_ptr<com::SharedCharge> Nm_PictureHandover::take(const std::string& viewer) {
  std::lock_guard lock(mutex_);
  const auto it = waiting_.find(viewer);
  if (it == waiting_.end()) return nullptr;
  std::shared_ptr<com::SharedCharge> charge = std::move(it->second.front());
  it->second.pop_front();
  if (it->second.empty()) waiting_.erase(it);
  return charge;
}

// Copies both shared pointers and keeps no reference to the site, which may be gone while this
// thread still runs.
Nm_Thread::Nm_Thread(Nm_ThreadSite& site, std::string name)
    : back_(site.backChannel()), pictures_(site.pictureHandover()), name_(std::move(name)) {}

// Cleared in the body, while the members and overrides that viewers reach through their site are
// all still in place.
Nm_Thread::~Nm_Thread() { viewers_.clear(); }

Nm_ThreadViewer* Nm_Thread::findViewer(const std::string& name) const {
  return viewers_.findObject<Nm_ThreadViewer>(kViewerPrefix + name);
}

std::unique_ptr<MatrixDecoder> Nm_Thread::createDecoder(std::unique_ptr<MX_DecodeStreamRec> config,
                                                        MatrixDecoderSite* site) {
  return createMatrixDecoder(std::move(config), site);
}

void Nm_Thread::InitThreadViewer(std::unique_ptr<NMInitThreadViewerRec> rec) {
  // Built before the record is moved into the viewer below.
  const std::string key = kViewerPrefix + rec->Name;
  // A viewer stored under the name before is returned by the map and goes.
  std::shared_ptr<com::SharedCharge> pictures = pictures_ ? pictures_->take(rec->Name) : nullptr;
  // The charge is already taken here, so if the constructor throws, the next record for this name
  // still gets its own charge and not this one's.
  viewers_.put(key, std::make_unique<Nm_ThreadViewer>(*this, std::move(rec), std::move(pictures)));
}

void Nm_Thread::picturesRefused(const std::string& viewer, const std::string& why) {
  std::unique_ptr<NMMessageRec> rec = newNMMessageRec();
  rec->Id = viewer;
  rec->Code = kPicturesRefused;
  rec->Value = why;
  back_->NMMessage(std::move(rec));
}

// Hands the record to the viewer named by `id`; for a name that has none,
// logs `missing` + the name and drops the record.
template <typename R>
void Nm_Thread::toViewer(std::unique_ptr<R> rec, const std::string& id, const char* missing,
                         void (Nm_ThreadViewer::*op)(std::unique_ptr<R>)) {
  if (Nm_ThreadViewer* v = findViewer(id))
    (v->*op)(std::move(rec));
  else
    LOG4CPLUS_WARN(rerevuverLogger(), missing << id);
}

void Nm_Thread::MediaSegment(std::unique_ptr<MediaSegmentRec> rec) {
  // Copied because the record is moved away in the same call, and the order in which arguments are
  // evaluated is not fixed. The handlers below do the same.
  const std::string id = rec->Id;
  toViewer(std::move(rec), id, "mseg not found: ", &Nm_ThreadViewer::queueSegment);
}

void Nm_Thread::MediaSample(std::unique_ptr<MediaSampleRec> rec) {
  const std::string id = rec->Id;
  toViewer(std::move(rec), id, "ms not found: ", &Nm_ThreadViewer::queueSample);
}

void Nm_Thread::SetImageProcess(std::unique_ptr<NMSetImageProcessRec> rec) {
  const std::string id = rec->Id;
  toViewer(std::move(rec), id, "sip not found: ", &Nm_ThreadViewer::setImageProcess);
}

void Nm_Thread::SetPanoView(std::unique_ptr<NMSetPanoViewRec> rec) {
  const std::string id = rec->Id;
  toViewer(std::move(rec), id, "ThreadViewer not found: ", &Nm_ThreadViewer::setPanoView);
}

void Nm_Thread::MRQInfo(std::unique_ptr<MQ_MRQInfoRec> rec) {
  const std::string id = rec->Id;
  toViewer(std::move(rec), id, "mrq not found: ", &Nm_ThreadViewer::setRequestInfo);
}

void Nm_Thread::NMMessage(std::unique_ptr<NMMessageRec> rec) {
  Nm_ThreadViewer* v = findViewer(rec->Id);
  // Unlike the media records, a message for an unknown viewer is dropped without a log line.
  if (!v) return;
  const std::string& code = rec->Code;
  if (code == "WndResize") {
    v->markResize();
  } else if (code == "WndPaint") {
    v->markRepaint();
  } else if (code == "VMsg") {
    v->setStatusMessage(rec->Value);
  } else if (code.rfind(kGeneralPrefix, 0) == 0) {
    // sizeof counts the terminator, so 5 characters are cut: "GMsg.Title" sets the value "Title".
    v->setGeneralValue(code.substr(sizeof(kGeneralPrefix) - 1), rec->Value);
  } else if (code == "Reset") {
    v->reset();
  } else if (code == "SetOptions") {
    v->setOptions(rec->Value);
  } else if (code == "SetOptions2") {
    v->setOverlayOptions(rec->Value);
  } else if (code == "Close") {
    LOG4CPLUS_INFO(rerevuverLogger(), rec->Id << " [3gp] onReplacement().1, " << *rec);
    // The result is not kept, so the viewer is deleted here and v must not be used afterwards.
    viewers_.take(kViewerPrefix + rec->Id);
  }
}

bool Nm_Thread::afterDispatch() {
  std::vector<Nm_ThreadViewer*> busy;
  for (VariantAttributeRange r = viewers_.prefixRange(kViewerPrefix); r.valid(); r.next()) {
    auto* attr = dynamic_cast<VariantAttributeT<Nm_ThreadViewer>*>(r.value());
    Nm_ThreadViewer* v = attr ? attr->value() : nullptr;
    if (!v) continue;
    try {
      if (v->beginPass()) busy.push_back(v);
    } catch (...) {
      logChannelFailure(name_, "a viewer's pass");
      // A viewer whose start failed still joins the rounds if samples are waiting, so they don't
      // stay queued until the next batch.
      if (v->queuedSamples() > 0) busy.push_back(v);
    }
  }
  // Turns of one sample each, so a busy stream does not starve the others;
  // every step takes a sample, so the pass ends when the queues are empty.
  while (!busy.empty()) {
    // With 3 samples in A and 1 in B, round one steps both, round two takes A's second and drops
    // B, round three takes A's last, and round four finds A empty and ends the loop.
    std::vector<Nm_ThreadViewer*> next;
    next.reserve(busy.size());
    for (Nm_ThreadViewer* v : busy) {
      bool took;
      try {
        took = v->step();
      } catch (...) {
        logChannelFailure(name_, "a viewer's step");
        // A failed step counts as a sample taken, which keeps the viewer in the rounds for the
        // samples behind it.
        took = true;
      }
      if (took) next.push_back(v);
    }
    busy.swap(next);
  }
  // No further pass is asked for; the next stored record schedules one.
  return false;
}

}  // namespace ks
