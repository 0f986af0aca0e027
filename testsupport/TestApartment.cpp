#include "testsupport/TestApartment.h"

#include <chrono>
#include <thread>

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/base/ProcessContext.h"
#include "kscore/execution/Apartment.h"

namespace ks::test {

TestApartment::TestApartment() {
  auto config = newApartmentConfigRec();
  config->Name = "Client";
  ap_ = createApartment(std::move(config));
}

TestApartment::~TestApartment() {
  ap_->runUntilIdle();
  ap_.reset();
  dropCurrentThreadContext();
}

bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (done()) return true;
    // A thread held past the end (a loaded machine) still runs what came
    // meanwhile before it looks the last time: pumpFor pumps at least once.
    if (Clock::now() > end) {
      currentApartment().pumpMessages();
      return done();
    }
    currentApartment().pumpMessages();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

void pumpFor(int ms) {
  pumpUntil([] { return false; }, ms);
}

}  // namespace ks::test
