// A named apartment of the live-view service: a worker thread, started by
// the first request for its name, that hosts the thread viewers of every
// MatrixViewer2 conversation naming it. This is the caller half, kept by
// the service (or the control's event context) under "NmAp:" + name: it
// starts the worker (an Nm_Thread), gives conversations the worker's entry
// and hands the media feedback the worker sends back to the conversation
// the record names.
//
// Owned by its registry and used on the registry's thread, except
// workerEntry, which any thread may call. Deleting it quits the worker and
// waits for it (ApartmentQuitWaitMs, 10000 ms), except in a control's event
// context, which leaves the worker's end to its thread.
#pragma once

#include <memory>
#include <string>

#include "kscore/base/VariantAttribute.h"
#include "rerevuver/apartments/ActiveProxyT.h"
#include "rerevuver/apartments/Nm_Thread.h"

namespace ks {

class Nm_ConvSite;

using Nm_ApartmentCaller = ActiveProxyT<NMApartmentProtocol, NMApartmentProtocolSync_Impl, NMApartmentProtocolStgImpl>;

class Nm_Apartment final : public Nm_ApartmentCaller, public Nm_ThreadSite {
 public:
  // `site` (not owned) finds the conversations feedback is for.
  Nm_Apartment(std::string name, Nm_ConvSite& site);
  ~Nm_Apartment() override;

  const std::string& name() const { return name_; }

  // Back channel: to the conversation named by Id, or deleted when it is gone.
  void MediaFeedback(std::unique_ptr<MQ_MediaFeedbackRec> rec) override;
  // Back channel: "PicturesRefused" tells the conversation named by Id that
  // its viewer's pictures were refused (Nm_StreamBase::picturesRefused).
  void NMMessage(std::unique_ptr<NMMessageRec> rec) override;

  // What the conversation `viewer` charges its pictures to, for the viewer
  // its next InitThreadViewer makes. Registry's thread, just before.
  void handOverPictures(const std::string& viewer, std::shared_ptr<com::SharedCharge> charge) {
    pictures_->put(viewer, std::move(charge));
  }

  std::shared_ptr<NMApartmentProtocol> backChannel() override { return backChannelForwarder(); }
  std::shared_ptr<Nm_PictureHandover> pictureHandover() override { return pictures_; }

 protected:
  // "NmAp." and eight upper-case hexadecimal digits, unique in the process.
  std::string apartmentName() override;
  const std::string& apartmentNameForLog() const override { return name_; }
  std::unique_ptr<Worker> createThreadHandler() override;

 private:
  std::string name_;
  Nm_ConvSite& site_;
  const std::shared_ptr<Nm_PictureHandover> pictures_ = std::make_shared<Nm_PictureHandover>();
};

// The apartment under "NmAp:" + name in `registry`, made and started on
// first use. On the registry's thread.
Nm_Apartment& findOrStartApartment(VariantAttributeMap& registry, const std::string& name, Nm_ConvSite& site);

}  // namespace ks
