// An external stream of the live-view service ("ExtStrm:" + name): the
// driver that serves it, named by the last UpdateNetVideoStream, and the
// viewers that receive its output. Each subscriber gets its own copy of
// every output (the last one the original).
//
// Owned by the service's registry; used on its thread. Subscribers are not
// owned: a viewer leaves when it is removed, and the stream tells those
// still in it when it goes.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "rerevuver/drivers/Nm_DriverStream.h"

namespace ks {

class Nm_ExtStream {
 public:
  Nm_ExtStream() = default;
  ~Nm_ExtStream();
  Nm_ExtStream(const Nm_ExtStream&) = delete;
  Nm_ExtStream& operator=(const Nm_ExtStream&) = delete;

  void subscribe(Nm_DriverStream* viewer) { subscribers_.insert(viewer); }
  void unsubscribe(Nm_DriverStream* viewer) { subscribers_.erase(viewer); }
  // To every subscriber, copies for all but the last; with none the record
  // is dropped.
  void deliverOutput(std::unique_ptr<NVDriverOutputRec> rec);

  std::string driverName;
  std::size_t subscriberCount() const { return subscribers_.size(); }

 private:
  std::set<Nm_DriverStream*> subscribers_;
};

}  // namespace ks
