// A live media query between two programs over loopback: the scripted
// recorder and client of tools/mediapeer, each run by the core's process entry.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/crypto/Crypto.h"
#include "testsupport/ChildProgram.h"
#include "testsupport/TempDir.h"

namespace ks {
namespace {

using test::ChildProgram;

class MediaQueryLoopback : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(::access(peer_.c_str(), X_OK), 0) << "the media peer is built: " << peer_;
    // The stream connections' login key, for both programs started from here.
    crypto::Uuid key;
    ASSERT_TRUE(crypto::newUuid(&key));
    ::setenv("MEDIAPEER_KEY", crypto::formatUuid(key).c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("MEDIAPEER_KEY");
    TempDirTest::TearDown();
  }

  // The recorder binds port 0 and says which port it got.
  std::unique_ptr<ChildProgram> recorder() {
    return std::make_unique<ChildProgram>(
        peer_, std::vector<std::string>{"-d", "port=0", "-p", "media-peer.xml", "-m", "media.recorder"},
        path("recorder.log"));
  }
  std::unique_ptr<ChildProgram> client(const std::string& ep, int port) {
    return std::make_unique<ChildProgram>(
        peer_, std::vector<std::string>{"-d", "port=" + std::to_string(port), "-d", "ep=" + ep, "-p",
                                        "media-peer.xml", "-m", "media.client"},
        path(ep + ".log"));
  }

  const std::string peer_ = test::besideTestProgram("tools/mediapeer");
};

TEST_F(MediaQueryLoopback, ALiveQueryIsAnsweredAndItsSamplesArriveWholeAndInOrder) {
  auto rec = recorder();
  ASSERT_TRUE(rec->started());
  const int port = rec->waitForPort("listener Main listens on 127.0.0.1:");
  ASSERT_GT(port, 0) << rec->output();

  auto live = client("Live", port);
  EXPECT_EQ(live->waitExit(30000), 0) << live->output() << rec->output();
  EXPECT_TRUE(live->has("Live stream complete: 100 samples, byte-identical and in order")) << live->output();
  EXPECT_TRUE(rec->has("Recorder: served 100 samples of query Live")) << rec->output();
  EXPECT_FALSE(rec->has("Fetch refused")) << rec->output();

  // A Fetch whose cookie is not the query's gets nothing; the right one
  // after it is served on the same connection.
  auto wrong = client("LiveWrongCookie", port);
  EXPECT_EQ(wrong->waitExit(30000), 0) << wrong->output() << rec->output();
  EXPECT_TRUE(rec->has("WARN  - Fetch refused: wrong cookie for query LiveWrongCookie")) << rec->output();
  EXPECT_TRUE(wrong->has("Client: nothing was served for the wrong cookie")) << wrong->output();
  EXPECT_TRUE(wrong->has("Live stream complete: 100 samples, byte-identical and in order")) << wrong->output();
}

}  // namespace
}  // namespace ks
