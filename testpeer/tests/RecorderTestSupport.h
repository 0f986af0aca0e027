// A demo recorder inside the test process, on an apartment thread of its
// own, with small clips; and pumping the test thread's messages while
// waiting (the client pins live there).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/msg/Msg.h"
#include "testpeer/recorder/RecorderConfig.h"
#include "testsupport/TestApartment.h"

namespace ks {
class Apartment;
}

namespace ks::peer::ptest {

// Small pictures and short clips: `channels` channels of 176x144 H.264 at
// 25 fps, no audio, the account u/p, any free port, no pushed events.
RecorderConfig smallConfig(int channels = 1);

// The handshake text the tests' recorders and clients use (set in the
// environment, as a deployment would set the setting).
const std::string& testHandshake();

class RecorderUnderTest {
 public:
  explicit RecorderUnderTest(RecorderConfig config);
  // Stops the recorder and waits for its thread.
  ~RecorderUnderTest();
  int port() const { return port_.load(); }
  // An AuthorizeKey the recorder issued at start, for media logins.
  const std::string& key() const { return key_; }
  // When the recorder came up, as it dates its history (FILETIME): its
  // stored events lie before, what it pushes after, however late the test
  // thread looks.
  std::int64_t upAt() const { return upAt_.load(); }

 private:
  void run(RecorderConfig config);
  win::HTHREAD thread_;
  std::atomic<int> port_{0};
  std::atomic<std::int64_t> upAt_{0};
  std::string key_;
  std::atomic<Apartment*> apartment_{nullptr};
};

// The client side of a test: an apartment on the test's thread for the
// pins, pumped while the test waits.
using ClientApartment = test::TestApartment;
using test::pumpFor;
using test::pumpUntil;

}  // namespace ks::peer::ptest

namespace ks::peer::ptest {

// A media client on a plain socket that reads only when told to: for
// tests of readers that fall behind. Blocking calls, each with a time limit.
class RawStream {
 public:
  explicit RawStream(int port);
  ~RawStream();
  bool logIn(const std::string& key);
  // A live query for the channel and its Fetch; true once the QueryResult came.
  bool startLive(const std::string& channel);
  // Reads (and drops) until `needle` arrives in what is read.
  bool drainUntil(const std::string& needle, int timeoutMs);
  // Reads until `bytes` bytes in all were read.
  bool drainUntilMore(std::size_t bytes, int timeoutMs);
  std::size_t drained() const { return total_; }

 private:
  bool readUntil(const std::function<bool()>& done, int timeoutMs);
  int fd_ = -1;
  std::string tail_;
  std::size_t total_ = 0;
};

}  // namespace ks::peer::ptest
