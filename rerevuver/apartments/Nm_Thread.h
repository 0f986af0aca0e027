// The worker half of a named apartment: on the apartment's own thread it
// keeps the thread viewers of every MatrixViewer2 conversation that named
// the apartment ("NmTvr:" + conversation name), hands them the records
// their conversations send, and after each replayed batch lets them decode
// in turns, one sample each, until every queue is empty. The viewers share
// its device group, decode buffer and GDI set, which is safe because they
// run one after another on this one thread.
//
// Made on the creator's thread by Nm_Apartment, then used only on the
// worker thread, which deletes it when its loop has ended. A failure in one
// record or in one viewer's step is logged; it never ends the thread.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "kscore/base/VariantAttribute.h"
#include "rerevuver/apartments/ActiveObjectT.h"
#include "rerevuver/threadviewer/Nm_ThreadViewerSite.h"
#include "rerevuver/device/Nm_Device.h"
#include "rerevuver/schema/LiveView.gen.h"

namespace ks {

namespace com {
class SharedCharge;
}

class Nm_ThreadViewer;

// What each MatrixViewer2 conversation's pictures are charged to, handed to
// the worker beside the InitThreadViewer record that makes its viewer (a
// record carries no objects): put by the conversation just before it sends
// the record, taken by the worker as it takes the record, so each viewer of
// a name gets what was put for it, in order, whatever took the name since.
// Shared by the two halves; any thread.
class Nm_PictureHandover {
 public:
  void put(const std::string& viewer, std::shared_ptr<com::SharedCharge> charge);
  // Null when nothing was put for the viewer (nobody pays).
  std::shared_ptr<com::SharedCharge> take(const std::string& viewer);

 private:
  std::mutex mutex_;
  std::map<std::string, std::deque<std::shared_ptr<com::SharedCharge>>> waiting_;
};

using Nm_ApartmentWorker = ActiveObjectT<NMApartmentProtocol, NMApartmentProtocolSync_Impl, NMApartmentProtocolStgImpl>;

// The code of the NMMessage a worker sends back when a viewer's pictures
// were refused.
inline constexpr char kPicturesRefused[] = "PicturesRefused";

// What the worker half needs of the caller half: the way back. The
// forwarder is shared so that it outlives a caller half that stopped
// waiting for this thread.
class Nm_ThreadSite {
 public:
  virtual ~Nm_ThreadSite() = default;
  virtual std::shared_ptr<NMApartmentProtocol> backChannel() = 0;
  virtual std::shared_ptr<Nm_PictureHandover> pictureHandover() = 0;
};

class Nm_Thread final : public Nm_ApartmentWorker, public Nm_ThreadViewerSite, public Nm_DeviceGroup {
 public:
  // On the creator's thread; `name` is the apartment's name, for log lines.
  Nm_Thread(Nm_ThreadSite& site, std::string name);
  // Its viewers go before the device group they draw with.
  ~Nm_Thread() override;

  // NMApartmentProtocol; MediaFeedback is not taken here ("No delegate").
  void InitThreadViewer(std::unique_ptr<NMInitThreadViewerRec> rec) override;
  void MediaSegment(std::unique_ptr<MediaSegmentRec> rec) override;
  void MediaSample(std::unique_ptr<MediaSampleRec> rec) override;
  void NMMessage(std::unique_ptr<NMMessageRec> rec) override;
  void SetImageProcess(std::unique_ptr<NMSetImageProcessRec> rec) override;
  void SetPanoView(std::unique_ptr<NMSetPanoViewRec> rec) override;
  void MRQInfo(std::unique_ptr<MQ_MRQInfoRec> rec) override;

  // The dispatch pass: every viewer begins, then the viewers with samples
  // step in turns until all queues are empty. Always false.
  bool afterDispatch() override;
  const std::string& channelName() const override { return name_; }

  // Nm_ThreadViewerSite
  Nm_DeviceGroup& deviceGroup() override { return *this; }
  std::unique_ptr<MatrixDecoder> createDecoder(std::unique_ptr<MX_DecodeStreamRec> config,
                                               MatrixDecoderSite* site) override;
  NMApartmentProtocol& backChannel() override { return *back_; }
  // Tells the viewer's conversation on the way back ("PicturesRefused").
  void picturesRefused(const std::string& viewer, const std::string& why) override;

  // Null when there is none of that name. Worker thread.
  Nm_ThreadViewer* findViewer(const std::string& name) const;

 private:
  template <typename R>
  void toViewer(std::unique_ptr<R> rec, const std::string& id, const char* missing,
                void (Nm_ThreadViewer::*op)(std::unique_ptr<R>));

  std::shared_ptr<NMApartmentProtocol> back_;
  std::shared_ptr<Nm_PictureHandover> pictures_;
  VariantAttributeMap viewers_;
  std::string name_;
};

}  // namespace ks
