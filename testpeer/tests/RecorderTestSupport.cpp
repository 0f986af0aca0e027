/*
 * Runs a recorder on a thread of its own and talks to it over a plain loopback socket. The
 * constructor starts the thread and waits until run publishes a port; the destructor deactivates
 * the apartment, which lets run take the server down and finish. RawStream is used in order:
 * connect, logIn, startLive, then the draining calls, which share one received-bytes counter and a
 * short tail of text to search.
 */
#include "testpeer/tests/RecorderTestSupport.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "kscore/execution/Apartment.h"
#include "kscore/base/AssertionException.h"
#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/base/ProcessContext.h"
#include "testpeer/recorder/RecorderServer.h"
#include "testpeer/recorder/RecorderSettings.h"

namespace ks::peer::ptest {

using Clock = std::chrono::steady_clock;

// Port 0 leaves the choice to the system, so recorders of several tests don't collide; the real
// one comes from RecorderUnderTest::port().
RecorderConfig smallConfig(int channels) {
  RecorderConfig c;
  c.port = 0;
  c.user = "u";
  c.password = "p";
  c.maxConnections = 8;
  c.eventInterval = 0;
  for (int i = 1; i <= channels; ++i) {
    ChannelSpec s;
    s.number = i;
    s.width = 176;
    s.height = 144;
    s.bitrateKbps = 200;
    s.clipSeconds = 1;
    c.channels.push_back(s);
  }
  return c;
}

const std::string& testHandshake() {
  // A static's initializer runs once, so the environment is written on the first call alone.
  static const std::string text = [] {
    const std::string t = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    ::setenv(ks::settings::kHandshakeKey.environment, t.c_str(), 1);
    return t;
  }();
  return text;
}

// The handshake is set before the thread starts, since changing the environment while another
// thread reads it is a race. The wait ends on any port but 0: a positive one means the server is
// up, -1 that run failed.
RecorderUnderTest::RecorderUnderTest(RecorderConfig config) {
  testHandshake();
  win::StartThread([this, config] { run(config); }, &thread_);
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (port_.load() == 0 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_GT(port_.load(), 0) << "the recorder listens";
}

RecorderUnderTest::~RecorderUnderTest() {
  // The pointer is null when run has failed early or already left its loop; then only the wait
  // remains.
  if (Apartment* ap = apartment_.load()) ap->deactivate();
  win::WaitForSingleObject(thread_, 30000);
}

void RecorderUnderTest::run(RecorderConfig config) {
  try {
    std::vector<ChannelClips> clips;
    for (const ChannelSpec& spec : config.channels) clips.push_back(makeChannelClips(spec));
    auto apConfig = newApartmentConfigRec();
    apConfig->Name = "Recorder";
    std::unique_ptr<Apartment> ap = createApartment(std::move(apConfig));
    {
      // The server lives in an inner scope because it must go before its apartment; runUntilIdle
      // then works off what is still queued there.
      auto server = std::make_unique<RecorderServer>(config, std::move(clips));
      key_ = server->issueKey();
      apartment_ = ap.get();
      upAt_ = server->upAt();
      // Stored last: key_ is a plain string, and the constructor's wait on port_ is what makes it,
      // apartment_ and upAt_ visible to the test thread.
      port_ = server->port();
      ap->run();
      apartment_ = nullptr;
      server.reset();
    }
    ap->runUntilIdle();
  } catch (const AssertionException& e) {
    ADD_FAILURE() << "recorder: " << assertionText(e);
    // Ends the constructor's wait at once instead of after the full minute.
    port_ = -1;
  }
  dropCurrentThreadContext();
  // The waiter is released before this thread's key destructors run, and a
  // test may end (and be checked for leaks) in between: the random generator
  // the recorder's keys made for this thread goes now.
  OPENSSL_thread_stop();
}

}  // namespace ks::peer::ptest


#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ks::peer::ptest {

// The receive buffer is set before connect because the window scale is agreed in the TCP
// handshake.
RawStream::RawStream(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // A small window makes the recorder's own queue fill soon.
  const int size = 16384;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd_);
    // Every later read or send then reports false.
    fd_ = -1;
  }
}

RawStream::~RawStream() {
  if (fd_ >= 0) ::close(fd_);
}

// Tests done before each read, so a condition already met takes nothing from the socket. Polling
// in steps of 20 ms lets the time limit apply to a silent peer too. False means time ran out, the
// peer closed, or the read failed.
bool RawStream::readUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[65536];
  while (fd_ >= 0 && !done()) {
    if (Clock::now() > end) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    total_ += static_cast<std::size_t>(n);
    tail_.append(buffer, static_cast<std::size_t>(n));
    // Only the end is kept: enough to find a tag that was cut in two.
    if (tail_.size() > 4096 && !done()) tail_.erase(0, tail_.size() - 64);
  }
  return fd_ >= 0;
}

bool RawStream::drainUntil(const std::string& needle, int timeoutMs) {
  // Text from an earlier reply must not match. Since readUntil may cut the tail to 64 bytes, a
  // needle should be no longer than that.
  tail_.clear();
  return readUntil([&] { return tail_.find(needle) != std::string::npos; }, timeoutMs);
}

bool RawStream::drainUntilMore(std::size_t bytes, int timeoutMs) {
  // Counts from the connection's start: with 1000 bytes already read, asking for 1500 waits for
  // 500 more.
  return readUntil([&] { return total_ >= bytes; }, timeoutMs);
}

bool RawStream::logIn(const std::string& key) {
  const std::string login = "<Login UserName='TestUser' Password='" + key + "' Pin='CxClient'/>";
  // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE that would end the
  // test program.
  if (fd_ < 0 || ::send(fd_, login.data(), login.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(login.size()))
    return false;
  return drainUntil("Status='200'", 10000);
}

// Query and Fetch carry the same Id and Cookie, and the Fetch waits for the QueryResult. Nothing
// is read after the Fetch, so the stream piles up until a draining call.
bool RawStream::startLive(const std::string& channel) {
  const std::string query = "<MediaQuery Id='Raw' Type='Live' Channel='" + channel + "' Cookie='7'/>";
  if (::send(fd_, query.data(), query.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(query.size())) return false;
  if (!drainUntil("<QueryResult", 10000)) return false;
  const std::string fetch = "<Fetch Id='Raw' Cookie='7'/>";
  return ::send(fd_, fetch.data(), fetch.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(fetch.size());
}

}  // namespace ks::peer::ptest
