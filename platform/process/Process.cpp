// Child processes over posix_spawn, pidfds and waitpid.
#include "platform/process/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

// Starts child processes, waits for them, kills them and collects their exit status, reporting
// results through the last error as the Windows calls do. Queries, kills and waits go through
// Process::reapLocked under the process's mutex, which keeps the exit code once waitpid has
// yielded it. A handle destroyed while its child runs passes the pid and pidfd to a background
// reaper thread. The remaining functions format command lines and read facts about the running
// program.
extern char** environ;

namespace ks::win {
namespace {

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
// Where the kernel gives no pidfd, waits look again this often.
constexpr int kPollMs = 10;

// A pidfd polls readable once its process ends, so waits can sleep until then. Any failure gives
// -1, and callers fall back to timed checks and plain kill.
int openPidfd(pid_t pid) {
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  return fd < 0 ? -1 : static_cast<int>(fd);
}

// Monotonic, so setting the system clock cannot stretch or cut a wait.
std::int64_t nowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Collects children whose handles were closed while they ran. Its thread
// runs only while it has children to wait for.
class Reaper {
 public:
  static Reaper& instance() {
    // Never destroyed: its thread may outlive static destruction.
    static Reaper* r = new Reaper;
    return *r;
  }

  // Takes over the pidfd; run() closes it after the child is reaped. The write wakes a poll whose
  // descriptor list was built before this orphan was added.
  void adopt(pid_t pid, int pidfd) {
    std::lock_guard<std::mutex> lock(mutex_);
    orphans_.push_back(Orphan{pid, pidfd});
    if (running_) {
      const std::uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
      return;
    }
    running_ = true;
    std::thread([this] { run(); }).detach();
  }

 private:
  struct Orphan {
    pid_t pid;
    int pidfd;
  };

  Reaper() : wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

  void run() {
    for (;;) {
      std::vector<pollfd> fds;
      bool everyOneHasPidfd = true;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only a result of 0, still running, keeps an entry. A reaped child and a failed waitpid
        // both drop it, since neither leaves anything to wait for.
        std::erase_if(orphans_, [](const Orphan& o) {
          int status;
          pid_t r;
          do {
            r = ::waitpid(o.pid, &status, WNOHANG);
          } while (r < 0 && errno == EINTR);
          if (r == 0) return false;
          if (o.pidfd >= 0) ::close(o.pidfd);
          return true;
        });
        if (orphans_.empty()) {
          // Cleared under the same lock that found the list empty, so a later adopt starts a new
          // thread and no orphan is left without one.
          running_ = false;
          return;
        }
        if (wakeFd_ >= 0) fds.push_back(pollfd{wakeFd_, POLLIN, 0});
        for (const Orphan& o : orphans_) {
          if (o.pidfd >= 0)
            fds.push_back(pollfd{o.pidfd, POLLIN, 0});
          else
            everyOneHasPidfd = false;
        }
      }
      // Sleeps without limit only if each orphan and adopt itself can wake the poll; otherwise it
      // looks again every 10 * 10 = 100 ms.
      const int timeout = everyOneHasPidfd && wakeFd_ >= 0 ? -1 : kPollMs * 10;
      ::poll(fds.data(), fds.size(), timeout);
      if (wakeFd_ >= 0) {
        std::uint64_t count;
        // Resets the eventfd counter, without which every later poll would return at once. The
        // descriptor is non-blocking, so this also returns when a child caused the wakeup.
        [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
      }
    }
  }

  std::mutex mutex_;
  std::vector<Orphan> orphans_;
  bool running_ = false;
  const int wakeFd_;
};

}  // namespace

// The caller holds mutex_. True means the child has ended and exitCode_ is final. waitpid yields a
// status once, and the pid may then be reused, so reaped_ must stop any further wait or signal on
// it.
bool Process::reapLocked() {
  if (reaped_) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  if (r < 0) {
    // Someone else reaped it: it has ended, with a code nobody can tell now.
    exitCode_ = 0xFFFFFFFFu;
  } else if (WIFEXITED(status)) {
    exitCode_ = static_cast<DWORD>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    // A child killed by SIGSEGV (11) gives 139. After TerminateProcess with code 5, death by
    // SIGKILL gives 5, but a child that exited by itself first keeps its own code.
    exitCode_ = terminated_ && sig == SIGKILL ? terminateCode_ : static_cast<DWORD>(128 + sig);
  } else {
    return false;  // stopped or continued: still there
  }
  reaped_ = true;
  return true;
}

Process::~Process() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!reapLocked())
    Reaper::instance().adopt(pid_, pidfd_);
  else if (pidfd_ >= 0)
    ::close(pidfd_);
}

std::unique_ptr<Process> CreateProcess(const std::vector<std::string>& argv, DWORD flags) {
  if (argv.empty() || argv[0].empty() || (flags & ~DETACHED_PROCESS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers refer into argv's strings, which must stay unchanged until the spawn returns.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  // The child starts clean: nothing this program blocks or ignores (SIGPIPE
  // for sockets) carries over, and no descriptor but the standard three does.
  short spawnFlags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (flags & DETACHED_PROCESS) spawnFlags |= POSIX_SPAWN_SETSID;
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, spawnFlags);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns its error number instead of setting errno, so rc is what gets translated.
  if (rc != 0) {
    SetLastError(errnoToWinError(rc));
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return std::unique_ptr<Process>(new Process(pid, openPidfd(pid)));
}

BOOL GetExitCodeProcess(Process& process, DWORD* exitCode) {
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(process.mutex_);
  // The result is not needed: while the child runs, exitCode_ is left as it was and that value is
  // handed out.
  process.reapLocked();
  *exitCode = process.exitCode_;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL TerminateProcess(Process& process, UINT exitCode) {
  std::lock_guard<std::mutex> lock(process.mutex_);
  if (process.reapLocked()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Not reaped, so the pid still names our child, even if it has just ended.
  process.terminated_ = true;
  process.terminateCode_ = exitCode;
  // This only sends the signal; the child may still be ending on return, so a caller that needs it
  // gone waits afterwards.
  const int r =
      process.pidfd_ >= 0
          ? static_cast<int>(::syscall(SYS_pidfd_send_signal, process.pidfd_, SIGKILL, nullptr, 0))
          : ::kill(process.pid_, SIGKILL);
  if (r != 0) {
    setLastErrorFromErrno();
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Each round checks for the end before the deadline, so a timeout of 0 is a single check. The lock
// is dropped while sleeping, which lets another thread terminate the child meanwhile.
DWORD WaitForSingleObject(Process& process, DWORD timeoutMs) {
  const std::int64_t deadline = timeoutMs == INFINITE ? 0 : nowMs() + timeoutMs;
  for (;;) {
    int pidfd;
    {
      std::lock_guard<std::mutex> lock(process.mutex_);
      if (process.reapLocked()) return WAIT_OBJECT_0;
      pidfd = process.pidfd_;
    }
    int waitMs = -1;
    if (timeoutMs != INFINITE) {
      const std::int64_t left = deadline - nowMs();
      if (left <= 0) return WAIT_TIMEOUT;
      // poll takes an int, so a longer DWORD timeout is waited out over several rounds.
      waitMs = static_cast<int>(std::min<std::int64_t>(left, INT_MAX));
    }
    if (pidfd >= 0) {
      // The pidfd lives as long as the handle, so polling it unlocked is safe.
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, waitMs);
    } else {
      const int step = waitMs < 0 ? kPollMs : std::min(waitMs, kPollMs);
      ::usleep(static_cast<useconds_t>(step) * 1000);
    }
  }
}

// Arguments that are empty or hold a space, tab or quote are quoted: {"run", "a b", ""} becomes
// run "a b" "".
std::string FormatCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& piece = argv[i];
    if (i) line += ' ';
    if (!piece.empty() && piece.find_first_of(" \t\"") == std::string::npos) {
      line += piece;
      continue;
    }
    line += '"';
    for (char c : piece) {
      if (c == '"') line += '\\';
      line += c;
    }
    line += '"';
  }
  return line;
}

std::string GetModuleFileName() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  // readlink adds no terminator and cuts silently, so a completely filled buffer may be a
  // shortened path and is refused.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) {
    setLastErrorFromErrno();
    return {};
  }
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

bool IsDebuggerPresent() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  std::size_t len = 0;
  // Reads until end of file or a full buffer, keeping one byte for the terminator strstr needs.
  for (ssize_t n; len < sizeof buf - 1 && (n = ::read(fd, buf + len, sizeof buf - 1 - len)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    len += static_cast<std::size_t>(n);
  }
  ::close(fd);
  buf[len] = '\0';
  const char* tracer = std::strstr(buf, "TracerPid:");
  if (!tracer) return false;
  tracer += 10;
  while (*tracer == ' ' || *tracer == '\t') ++tracer;
  // The kernel writes 0 when nothing traces the process, and a decimal pid has no leading zero, so
  // the first digit decides.
  return *tracer >= '1' && *tracer <= '9';
}

void DebugBreak() { ::raise(SIGTRAP); }

}  // namespace ks::win
