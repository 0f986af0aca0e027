/*
 * Splits the command line into arguments, forks twice and executes the program in the grandchild,
 * then learns the outcome over two pipes. The process in between starts the new session, forks the
 * server, writes its pid and exits, so the caller has only that one to reap. The caller closes its
 * own write ends before it reads, because a pipe shows its end only once no writer is left.
 */
#include "platform/com/remoting/ServerLauncher.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/com/ErrorInfo.h"
#include "platform/shell/CommandLine.h"
#include "platform/text/Utf.h"

namespace ks::com::remoting {
namespace {

HRESULT failure(const std::string& why) {
  SetErrorInfo({u"com", win::utf8ToUtf16(why), {}, 0});
  return CO_E_SERVER_EXEC_FAILURE;
}

// Short reads go on and an interrupted one is tried again; the pipe's end before the last byte
// gives false, which for the exec pipe is the good outcome.
bool readAll(int fd, void* buf, std::size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    const ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Only async-signal-safe calls between fork and exec: the process may have
// other threads holding locks.
[[noreturn]] void runServer(char* const* argv, int reportFd) {
  const int devnull = ::open("/dev/null", O_RDWR);
  if (devnull >= 0) {
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
  }
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  ::execvp(argv[0], argv);
  // Reached only when `execvp` failed, as it does not return otherwise; errno is copied before
  // `write` can change it.
  const std::int32_t err = errno;
  [[maybe_unused]] auto ignored = ::write(reportFd, &err, sizeof err);
  ::_exit(127);
}

}  // namespace

HRESULT launchServer(const std::string& commandLine, LaunchedServer* out) {
  std::vector<std::string> args;
  for (const std::u16string& a : win::CommandLineToArgvW(win::utf8ToUtf16(commandLine)))
    args.push_back(win::utf16ToUtf8(a));
  if (commandLine.empty() || args.empty() || args[0].empty()) return failure("no server command registered");
  args.push_back("-Embedding");
  // Built before the fork, since allocating is not async-signal-safe. The pointers lead into
  // `args`, which must not change from here on.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The server's pid comes from the child that forks it, and an exec that
  // failed says why from the server's own process: two writers whose
  // order no one sets, so each has a pipe of its own.
  int report[2], execReport[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return failure(std::string("pipe: ") + std::strerror(errno));
  if (::pipe2(execReport, O_CLOEXEC) != 0) {
    // Kept because the closes below may overwrite errno.
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return failure(std::string("pipe: ") + std::strerror(err));
  }
  const pid_t child = ::fork();
  if (child < 0) {
    const int err = errno;
    for (const int fd : {report[0], report[1], execReport[0], execReport[1]}) ::close(fd);
    return failure(std::string("fork: ") + std::strerror(err));
  }
  if (child == 0) {
    ::close(report[0]);
    ::close(execReport[0]);
    ::setsid();
    const pid_t server = ::fork();
    if (server == 0) runServer(argv.data(), execReport[1]);
    // A failed second fork is sent too, as -1, and the caller's check for `pid <= 0` catches it.
    const std::int64_t pid = server;
    [[maybe_unused]] auto ignored = ::write(report[1], &pid, sizeof pid);
    ::_exit(server < 0 ? 1 : 0);
  }
  ::close(report[1]);
  ::close(execReport[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  std::int64_t pid = -1;
  std::int32_t execError = 0;
  const bool gotPid = readAll(report[0], &pid, sizeof pid);
  // Nothing comes, only the pipe's end, once the server's exec succeeded.
  const bool execFailed = gotPid && pid > 0 && readAll(execReport[0], &execError, sizeof execError);
  ::close(report[0]);
  ::close(execReport[0]);
  if (!gotPid || pid <= 0) return failure("cannot start " + args[0]);
  if (execFailed) return failure("cannot start " + args[0] + ": " + std::strerror(execError));
  out->pid = static_cast<int>(pid);
  out->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  // ESRCH means the server is already gone. With another error, such as ENOSYS from an older
  // kernel, the launch still succeeds and `pidfd` stays -1.
  if (out->pidfd < 0 && errno == ESRCH) return failure(args[0] + " ended at once");
  return S_OK;
}

}  // namespace ks::com::remoting
