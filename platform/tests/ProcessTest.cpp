#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/Process.h"
#include "platform/tests/TestWaits.h"
#include "testsupport/TempDir.h"

namespace ks::win {
namespace {

using test::kLongWait;
constexpr const char* kHelperFlag = "--process-test-helper";

std::vector<std::string> ownArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The roles the test program plays when these tests start it as a child:
//   write-args FILE ARG...   writes the ARGs to FILE, each ended by a NUL
//   wait-for FILE CODE       once FILE exists (60 s at most) writes FILE.done
//                            and exits with CODE
//   list-fds FILE            writes the numbers of its open descriptors to FILE
int runHelper(const std::vector<std::string>& args) {
  const std::string& role = args.at(2);
  const std::string& file = args.at(3);
  if (role == "write-args") {
    std::ofstream out(file, std::ios::binary);
    for (std::size_t i = 4; i < args.size(); ++i) out << args[i] << '\0';
    return 0;
  }
  if (role == "wait-for") {
    for (int i = 0; i < 12000 && !exists(file); ++i) ::usleep(5000);
    std::ofstream(file + ".done") << "done";
    return std::stoi(args.at(4));
  }
  if (role == "list-fds") {
    std::string list;
    DIR* dir = ::opendir("/proc/self/fd");
    while (dirent* e = ::readdir(dir)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == ::dirfd(dir)) continue;
      list += std::string(e->d_name) + '\n';
    }
    ::closedir(dir);
    std::ofstream(file) << list;
    return 0;
  }
  return 99;
}

// Started as a child by these tests, the program plays its role and ends
// before any test runs.
[[maybe_unused]] const bool kHelperChecked = [] {
  const std::vector<std::string> args = ownArguments();
  if (args.size() >= 4 && args[1] == kHelperFlag) ::_exit(runHelper(args));
  return true;
}();

std::string tempPath(const std::string& name) {
  static test::TempDir dir("ks-process");
  return dir.path(name);
}

void touch(const std::string& path) { std::ofstream(path) << "go"; }

std::vector<std::string> helper(const std::vector<std::string>& roleArgs) {
  std::vector<std::string> argv{GetModuleFileName(), kHelperFlag};
  argv.insert(argv.end(), roleArgs.begin(), roleArgs.end());
  return argv;
}

// The state letter of a process in /proc ('Z' for a zombie), or 0 once it is gone.
char processState(DWORD pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return 0;
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// Polls for something another process does; gives up after ten seconds.
template <typename Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void removeFiles(const std::string& go) {
  std::remove(go.c_str());
  std::remove((go + ".done").c_str());
}

TEST(ProcessStart, ArgumentsReachTheChildExactlyAsGiven) {
  const std::vector<std::string> args{
      "plain", "two words",  "back\\slash", "C:\\Program Files\\app.exe",
      "",      "\"quoted\"", "tab\there",   "\xC3\xBC-utf8",
      "$HOME", "*",          "a;b|c && d",  "-p"};
  const std::string out = tempPath("args");
  std::vector<std::string> roleArgs{"write-args", out};
  roleArgs.insert(roleArgs.end(), args.begin(), args.end());
  std::unique_ptr<Process> p = CreateProcess(helper(roleArgs), 0);
  ASSERT_TRUE(p);
  ASSERT_EQ(WaitForSingleObject(*p, kLongWait), WAIT_OBJECT_0);
  DWORD code = 1;
  EXPECT_TRUE(GetExitCodeProcess(*p, &code));
  EXPECT_EQ(code, 0u);

  std::ifstream in(out, std::ios::binary);
  std::vector<std::string> received;
  std::string arg;
  while (std::getline(in, arg, '\0')) received.push_back(arg);
  EXPECT_EQ(received, args);
  std::remove(out.c_str());
}

TEST(ProcessStart, ProgramIsFoundInPathAndAMissingOneFails) {
  std::unique_ptr<Process> p = CreateProcess({"true"}, 0);
  ASSERT_TRUE(p);
  EXPECT_EQ(WaitForSingleObject(*p, kLongWait), WAIT_OBJECT_0);

  for (const char* missing : {"/nonexistent/program", "ks-no-such-program-anywhere"}) {
    SCOPED_TRACE(missing);
    EXPECT_FALSE(CreateProcess({missing}, 0));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }
  EXPECT_FALSE(CreateProcess({}, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(ProcessStart, ChildInheritsNoDescriptorBeyondTheStandardThree) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // not close-on-exec
  const std::string out = tempPath("fds");
  std::unique_ptr<Process> p = CreateProcess(helper({"list-fds", out}), 0);
  ASSERT_TRUE(p);
  ASSERT_EQ(WaitForSingleObject(*p, kLongWait), WAIT_OBJECT_0);
  std::ifstream in(out);
  std::vector<std::string> open;
  for (std::string line; std::getline(in, line);) open.push_back(line);
  EXPECT_EQ(open, (std::vector<std::string>{"0", "1", "2"}));
  ::close(fds[0]);
  ::close(fds[1]);
  std::remove(out.c_str());
}

TEST(ProcessExit, CodeIsStillActiveWhileRunningThenTheChildsOwn) {
  const std::string go = tempPath("go-exit");
  std::unique_ptr<Process> p = CreateProcess(helper({"wait-for", go, "7"}), 0);
  ASSERT_TRUE(p);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(*p, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(*p, 0), WAIT_TIMEOUT);

  touch(go);
  ASSERT_EQ(WaitForSingleObject(*p, kLongWait), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(*p, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(processState(p->processId()), 0) << "ended and seen, yet not reaped";
  EXPECT_EQ(WaitForSingleObject(*p, 0), WAIT_OBJECT_0);
  removeFiles(go);
}

TEST(ProcessExit, TerminateEndsTheChildWithTheGivenCodeOnce) {
  const std::string never = tempPath("never");
  std::unique_ptr<Process> p = CreateProcess(helper({"wait-for", never, "0"}), 0);
  ASSERT_TRUE(p);
  EXPECT_TRUE(TerminateProcess(*p, 0xFFFFFFFFu));
  ASSERT_EQ(WaitForSingleObject(*p, kLongWait), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(*p, &code));
  EXPECT_EQ(code, 0xFFFFFFFFu);
  EXPECT_FALSE(TerminateProcess(*p, 1));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// Closing the handle reaps a child that ended unseen, and leaves a running
// one running until it ends, when it is reaped all the same.
TEST(ProcessClose, NoZombieRemainsWhetherTheChildEndedBeforeOrAfterTheClose) {
  for (const bool endsFirst : {true, false}) {
    SCOPED_TRACE(endsFirst ? "ended before the close" : "running at the close");
    const std::string go = tempPath("go-close");
    std::unique_ptr<Process> p = CreateProcess(helper({"wait-for", go, "0"}), 0);
    ASSERT_TRUE(p);
    const DWORD pid = p->processId();
    if (endsFirst) {
      touch(go);
      // Ended and ready to be reaped, which a 'Z' in /proc alone does not
      // promise while the child's other threads are still going.
      ASSERT_TRUE(eventually([&] {
        siginfo_t info{};
        return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
      }));
      p.reset();
      EXPECT_EQ(processState(pid), 0);
    } else {
      p.reset();
      touch(go);
      EXPECT_TRUE(eventually([&] { return processState(pid) == 0; }));
    }
    removeFiles(go);
  }
}

TEST(ProcessDetached, ChildHasASessionOfItsOwnAndOutlivesItsHandle) {
  for (const DWORD flags : {DWORD{0}, DETACHED_PROCESS}) {
    SCOPED_TRACE(flags ? "detached" : "attached");
    const std::string go = tempPath("go-detached");
    std::unique_ptr<Process> p = CreateProcess(helper({"wait-for", go, "0"}), flags);
    ASSERT_TRUE(p);
    const pid_t pid = static_cast<pid_t>(p->processId());
    // The session is set before the program runs, so it shows at once.
    if (flags)
      EXPECT_EQ(::getsid(pid), pid);
    else
      EXPECT_EQ(::getsid(pid), ::getsid(0));
    p.reset();
    // Only a child that outlived its handle can answer the go.
    touch(go);
    EXPECT_TRUE(eventually([&] { return exists(go + ".done"); })) << "the child did not live on";
    EXPECT_TRUE(eventually([&] { return processState(static_cast<DWORD>(pid)) == 0; }));
    removeFiles(go);
  }
}

TEST(ProcessCommandLine, PiecesWithBlanksOrQuotesAreQuotedForTheLog) {
  EXPECT_EQ(
      FormatCommandLine({"C:\\Program Files\\app.exe", "-p", "a b", "", "x\"y", "plain\\path"}),
      "\"C:\\Program Files\\app.exe\" -p \"a b\" \"\" \"x\\\"y\" plain\\path");
}

}  // namespace
}  // namespace ks::win
