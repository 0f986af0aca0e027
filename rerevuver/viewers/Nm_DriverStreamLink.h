// A viewer's subscription to one external stream of its registry, from its
// DriverStream record: the headers and samples of the record's stream index
// are replayed into the viewer under its own name, the rest dropped unread.
// The subscription is left when the viewer is unlinked or deleted; a stream
// that goes first is forgotten.
//
// Part of a matrix viewer; used on its registry's thread.
#pragma once

#include <functional>
#include <memory>

#include "domainschema/MediaTransfer.gen.h"
#include "rerevuver/drivers/Nm_DriverStream.h"
#include "rerevuver/schema/LiveView.gen.h"

namespace ks {

class Nm_ConvSite;

class Nm_DriverStreamLink {
 public:
  using SegmentSink = std::function<void(std::unique_ptr<MediaSegmentRec>)>;
  using SampleSink = std::function<void(std::unique_ptr<MediaSampleRec>)>;

  Nm_DriverStreamLink(Nm_DriverStream& viewer, SegmentSink segment, SampleSink sample)
      : viewer_(viewer), segment_(std::move(segment)), sample_(std::move(sample)) {}
  ~Nm_DriverStreamLink() { leave(); }
  Nm_DriverStreamLink(const Nm_DriverStreamLink&) = delete;
  Nm_DriverStreamLink& operator=(const Nm_DriverStreamLink&) = delete;

  // Subscribes to the stream named by the record's Channel and keeps the
  // record (replacing an earlier one and its subscription).
  void subscribe(Nm_ConvSite& site, std::unique_ptr<NMDriverStreamRec> rec);
  // Replays the output's stored calls into the sinks; `name` becomes the Id
  // of what passes.
  void replay(std::unique_ptr<NVDriverOutputRec> rec, const std::string& name);
  void leave();
  void forget(Nm_ExtStream& stream) {
    if (&stream == stream_) stream_ = nullptr;
  }
  const NMDriverStreamRec* record() const { return rec_.get(); }

 private:
  Nm_DriverStream& viewer_;
  SegmentSink segment_;
  SampleSink sample_;
  std::unique_ptr<NMDriverStreamRec> rec_;
  Nm_ExtStream* stream_ = nullptr;
};

}  // namespace ks
