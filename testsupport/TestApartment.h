// An apartment on the test's own thread, for objects whose sockets and
// timers deliver through its message loop, and the pumping a test does
// while it waits for them. Every wait has a limit. Used by the test's
// thread.
#pragma once

#include <functional>
#include <memory>

namespace ks {
class Apartment;
}

namespace ks::test {

class TestApartment {
 public:
  TestApartment();
  // Runs what is still queued, then drops the thread's context.
  ~TestApartment();
  TestApartment(const TestApartment&) = delete;
  TestApartment& operator=(const TestApartment&) = delete;

 private:
  std::unique_ptr<Apartment> ap_;
};

// Pumps the calling thread's messages until `done` or the time is up, and
// once more when the time is up before `done` is read the last time. The
// default is only ever reached when something hangs: a machine whose every
// core is taken may need most of it for what comes at once on a quiet one.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 60000);
void pumpFor(int ms);

}  // namespace ks::test
