// What the live-view tests share: the demo recorder as a child process on a
// free loopback port, an apartment on the test's thread whose messages are
// pumped while a test waits, short timings for client pins, and a loader
// apartment with the service class "RerEvuver" for tests that run scripts.
// Every wait has a limit; the recorder is killed with its object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/ChildProgram.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestApartment.h"

namespace ks {
class QcfLoaderCtrl;
class RerEvuverSvc;
}  // namespace ks

namespace ks::lvtest {

// The account the recorder under test accepts.
inline constexpr char kUser[] = "u";
inline constexpr char kPassword[] = "p";

// zur-recorder with one 64x48 channel and the account above; `extra` adds
// options (faults, --event-interval ...). Its transcript and log live in a
// folder of its own.
class RecorderUnderTest {
 public:
  explicit RecorderUnderTest(const std::vector<std::string>& extra = {});
  ~RecorderUnderTest();
  int port() const { return port_; }
  // When the test saw it listening (FILETIME): its stored events
  // (--stored-events) are all older.
  std::uint64_t upAt() const { return upAt_; }
  std::string transcript() const;
  // Lines of the transcript that contain `text`.
  int count(const std::string& text) const;
  std::vector<std::string> lines(const std::string& text) const;
  std::string log() const { return program_ ? program_->output() : std::string(); }

 private:
  test::TempDir tmp_{"ks-recorder"};
  std::string dir_;
  std::unique_ptr<test::ChildProgram> program_;
  int port_ = 0;
  std::uint64_t upAt_ = 0;
};

using test::pumpFor;
using test::pumpUntil;
using test::TestApartment;

// Client pins of this process check every 100 ms, reconnect after 100 ms
// and take 4000 ms of silence for a lost link.
void useFastPins();

// Runs a loader apartment on a thread of its own with "RerEvuver"
// registered; `body` runs there with the loader's control (it may pump that
// thread's messages). The service a CreateService made is passed on as it
// is made (null before). Returns after the thread has ended.
void runLoader(const std::function<void(QcfLoaderCtrl&)>& body);
// The live-view service the running loader's last CreateService made.
RerEvuverSvc* lastService();
// Runs loader-language text on the control's shell.
void exec(QcfLoaderCtrl& ctrl, const std::string& xml);

}  // namespace ks::lvtest
