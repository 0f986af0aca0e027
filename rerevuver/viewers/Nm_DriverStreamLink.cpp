/*
 * Holds one stream subscription and filters what it brings. subscribe() joins the stream and keeps
 * the record, and replay() runs an output's stored calls through a short-lived DriverOutputDisp,
 * which hands matching records to the sinks. stream_ is not owned; leave() and forget() set it to
 * null.
 */
#include "rerevuver/viewers/Nm_DriverStreamLink.h"

#include "domainschema/VideoDriver.gen.h"
#include "rerevuver/drivers/Nm_ExtStream.h"
#include "rerevuver/conversations/Nm_ConvSite.h"

namespace ks {
namespace {

// Takes the records of one stream index out of a replayed output.
class DriverOutputDisp final : public MediaTransferProtocol {
 public:
  DriverOutputDisp(std::int32_t sind, const std::string& name, const Nm_DriverStreamLink::SegmentSink& segment,
                   const Nm_DriverStreamLink::SampleSink& sample)
      : sind_(sind), name_(name), segment_(segment), sample_(sample) {}

  void MediaSegment(std::unique_ptr<MediaSegmentRec> rec) override {
    if (rec->Sind != sind_) return;
    rec->Id = name_;
    segment_(std::move(rec));
  }
  void MediaSample(std::unique_ptr<MediaSampleRec> rec) override {
    if (rec->Sind != sind_) return;
    rec->Id = name_;
    sample_(std::move(rec));
  }

 private:
  std::int32_t sind_;
  // References are enough here: the object lives on replay()'s stack for one deliverAllTo().
  const std::string& name_;
  const Nm_DriverStreamLink::SegmentSink& segment_;
  const Nm_DriverStreamLink::SampleSink& sample_;
};

}  // namespace

void Nm_DriverStreamLink::subscribe(Nm_ConvSite& site, std::unique_ptr<NMDriverStreamRec> rec) {
  Nm_ExtStream& stream = site.extStream(rec->Channel);
  // Leaving first keeps the viewer on a single stream.
  if (stream_ != &stream) leave();
  stream.subscribe(&viewer_);
  stream_ = &stream;
  rec_ = std::move(rec);
}

void Nm_DriverStreamLink::replay(std::unique_ptr<NVDriverOutputRec> rec, const std::string& name) {
  if (!rec_ || !rec->Body.get()) return;
  DriverOutputDisp disp(rec_->StreamIndex, name, segment_, sample_);
  rec->Body->deliverAllTo(disp);
}

void Nm_DriverStreamLink::leave() {
  if (stream_) stream_->unsubscribe(&viewer_);
  // A second call finds null and does nothing, as when the destructor follows an unlink.
  stream_ = nullptr;
}

}  // namespace ks
