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
    if (Clock::now() > end) return false;
    currentApartment().pumpMessages();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

void pumpFor(int ms) {
  pumpUntil([] { return false; }, ms);
}

}  // namespace ks::test
