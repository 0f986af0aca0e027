// The zur-recorder program as a process: its help, and a clean end on the
// signals that stop it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "testpeer/tests/PeerTestSupport.h"
#include "testpeer/tests/RecorderTestSupport.h"
#include "testsupport/ChildProgram.h"
#include "testsupport/TempDir.h"

namespace ks::peer {
namespace {

using Clock = std::chrono::steady_clock;

std::string recorderProgram() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tools" / "zur-recorder").string();
}

// A child process that is killed if the test ends before it does.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status, or -1 when it has not ended in time (or died by a signal).
  int wait(int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  void signal(int sig) { ::kill(pid_, sig); }

 private:
  pid_t pid_ = -1;
};

TEST(RecorderProgram, HelpListsTheOptions) {
  const ptest::CommandResult r = ptest::runCommand(recorderProgram() + " --help");
  EXPECT_EQ(r.status, 0);
  for (const char* option : {"--port", "--channels", "--codec", "--audio", "--user", "--password", "--transcript",
                             "--reject-login", "--drop-after", "--silent-after", "--malformed-after",
                             "--bad-tilde-after", "--video-loss"})
    EXPECT_NE(r.output.find(option), std::string::npos) << option;
  EXPECT_EQ(ptest::runCommand(recorderProgram() + " --channels 0").status, 2);
}

class RecorderProcess : public ks::test::TempDirTest {};

TEST_F(RecorderProcess, ServesUntilSignalledAndLeavesNoPortBehind) {
  for (const int sig : {SIGINT, SIGTERM}) {
    const std::string portFile = path("port" + std::to_string(sig));
    Child child({recorderProgram(), "--port", "0", "--port-file", portFile, "--channels", "1", "--size", "64x48",
                 "--fps", "5", "--user", "u", "--password", "p"});
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(portFile) && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int port = std::atoi(get("port" + std::to_string(sig)).c_str());
    ASSERT_GT(port, 0) << "signal " << sig;
    // Its own socket, told by its inode: once the port is free, another
    // program may take it.
    const unsigned long socket = test::listeningSocketInode(port);
    EXPECT_NE(socket, 0u) << "it listens";
    child.signal(sig);
    EXPECT_EQ(child.wait(10000), 0) << "signal " << sig;
    EXPECT_FALSE(test::tcpSocketExists(socket)) << "signal " << sig;
  }
}

}  // namespace
}  // namespace ks::peer
