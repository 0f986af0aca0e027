// A live media query between two programs over loopback: the scripted
// recorder and client of tools/mediapeer, each run by the core's process entry.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/Crypto.h"
#include "platform/process/Process.h"
#include "testsupport/TempDir.h"

namespace ks {
namespace {

std::string peerProgram() {
  const std::string self = win::GetModuleFileName();
  return self.substr(0, self.find_last_of('/')) + "/tools/mediapeer";
}

// A running peer whose output goes to a file; killed when it is destroyed.
class Peer {
 public:
  Peer(const std::string& log, const std::vector<std::string>& args) : log_(log) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >\"$PEER_LOG\" 2>&1", peerProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    ::setenv("PEER_LOG", log_.c_str(), 1);
    process_ = win::CreateProcess(argv, 0);
    ::unsetenv("PEER_LOG");
  }
  ~Peer() {
    if (!process_) return;
    win::TerminateProcess(*process_, 1);
    win::WaitForSingleObject(*process_, 10000);
  }
  bool started() const { return process_ != nullptr; }
  // The exit code, or -1 when the program still runs after `timeoutMs`.
  int waitExit(int timeoutMs) {
    if (win::WaitForSingleObject(*process_, static_cast<win::DWORD>(timeoutMs)) != win::WAIT_OBJECT_0) return -1;
    win::DWORD code = 0;
    win::GetExitCodeProcess(*process_, &code);
    return static_cast<int>(code);
  }
  std::string output() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool has(const std::string& text) const { return output().find(text) != std::string::npos; }

 private:
  std::string log_;
  std::unique_ptr<win::Process> process_;
};

int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

bool listening(int port, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class MediaQueryLoopback : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(::access(peerProgram().c_str(), X_OK), 0) << "the media peer is built: " << peerProgram();
    // The stream connections' login key, for both programs started from here.
    crypto::Uuid key;
    ASSERT_TRUE(crypto::newUuid(&key));
    ::setenv("MEDIAPEER_KEY", crypto::formatUuid(key).c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("MEDIAPEER_KEY");
    TempDirTest::TearDown();
  }

  std::unique_ptr<Peer> client(const std::string& ep, int port) {
    return std::make_unique<Peer>(path(ep + ".log"),
                                  std::vector<std::string>{"-d", "port=" + std::to_string(port), "-d", "ep=" + ep,
                                                           "-p", "media-peer.xml", "-m", "media.client"});
  }
};

TEST_F(MediaQueryLoopback, ALiveQueryIsAnsweredAndItsSamplesArriveWholeAndInOrder) {
  const int port = freePort();
  Peer recorder(path("recorder.log"), {"-d", "port=" + std::to_string(port), "-p", "media-peer.xml", "-m",
                                       "media.recorder"});
  ASSERT_TRUE(recorder.started());
  ASSERT_TRUE(listening(port, 20000)) << recorder.output();

  auto live = client("Live", port);
  EXPECT_EQ(live->waitExit(30000), 0) << live->output() << recorder.output();
  EXPECT_TRUE(live->has("Live stream complete: 100 samples, byte-identical and in order")) << live->output();
  EXPECT_TRUE(recorder.has("Recorder: served 100 samples of query Live")) << recorder.output();
  EXPECT_FALSE(recorder.has("Fetch refused")) << recorder.output();

  // A Fetch whose cookie is not the query's gets nothing; the right one
  // after it is served on the same connection.
  auto wrong = client("LiveWrongCookie", port);
  EXPECT_EQ(wrong->waitExit(30000), 0) << wrong->output() << recorder.output();
  EXPECT_TRUE(recorder.has("WARN  - Fetch refused: wrong cookie for query LiveWrongCookie")) << recorder.output();
  EXPECT_TRUE(wrong->has("Client: nothing was served for the wrong cookie")) << wrong->output();
  EXPECT_TRUE(wrong->has("Live stream complete: 100 samples, byte-identical and in order")) << wrong->output();
}

}  // namespace
}  // namespace ks
