// A viewer that takes the output of an external driver's stream: the
// matrix viewers subscribe with their DriverStream record. Called on the
// live-view service's thread.
#pragma once

#include <memory>

namespace ks {

class NVDriverOutputRec;
class Nm_ExtStream;

class Nm_DriverStream {
 public:
  virtual ~Nm_DriverStream() = default;
  // The subscriber owns what it receives.
  virtual void onDriverOutput(std::unique_ptr<NVDriverOutputRec> rec) = 0;
  // The stream is being deleted with the service: it must not be called again.
  virtual void onExtStreamGone(Nm_ExtStream& stream) = 0;
};

}  // namespace ks
