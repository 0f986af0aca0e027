/*
 * Starts programs under test and observes them from outside, through their log file, exit code and
 * /proc. ChildProgram sends the child's output to a file that the waiting calls read again and
 * again until a text or port shows up. RefusingPort holds a port without listening on it, and can
 * open a listener there later. The remaining functions search the system's socket and process
 * tables, so tests can tell whether a port or server process was left behind.
 */
#include "testsupport/ChildProgram.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process/Process.h"

namespace ks::test {

sockaddr_in loopbackAddress(int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  return sa;
}

// The program becomes $0 and its arguments "$@", so none of them needs quoting. The log path
// travels in CHILD_LOG for the same reason, and that variable is in this process's environment
// just while the child is started.
ChildProgram::ChildProgram(const std::string& program, const std::vector<std::string>& args,
                           const std::string& logFile)
    : log_(logFile) {
  // The shell only redirects: the program gets its arguments as they are.
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >\"$CHILD_LOG\" 2>&1", program};
  argv.insert(argv.end(), args.begin(), args.end());
  ::setenv("CHILD_LOG", log_.c_str(), 1);
  process_ = win::CreateProcess(argv, 0);
  ::unsetenv("CHILD_LOG");
}

ChildProgram::~ChildProgram() {
  if (!process_) return;
  win::TerminateProcess(*process_, 1);
  win::WaitForSingleObject(*process_, 10000);
}

// -1 stands both for a program that never started and for one still running. The handle is kept,
// so the call can be repeated.
int ChildProgram::waitExit(int timeoutMs) {
  if (!process_) return -1;
  if (win::WaitForSingleObject(*process_, static_cast<win::DWORD>(timeoutMs)) != win::WAIT_OBJECT_0) return -1;
  win::DWORD code = 0;
  win::GetExitCodeProcess(*process_, &code);
  return static_cast<int>(code);
}

std::string ChildProgram::output() const {
  std::ifstream in(log_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The search moves on by one character, so overlapping matches count: "aa" is found three times in
// "aaaa".
int ChildProgram::count(const std::string& text) const {
  const std::string out = output();
  int n = 0;
  for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
  return n;
}

// With a timeout of 0 this returns false without looking, whereas waitForPort looks at least once.
bool ChildProgram::waitFor(const std::string& text, int timeoutMs) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (count(text) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int ChildProgram::waitForPort(const std::string& said, int timeoutMs) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (const int port = portSaid(output(), said); port > 0) return port;
    if (std::chrono::steady_clock::now() >= end) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// An ended process isn't signalled, as its number may belong to another one by then.
bool ChildProgram::signal(int sig) {
  // The shell execs the program, so its process is the one started.
  return process_ && waitExit(0) == -1 && ::kill(static_cast<pid_t>(process_->processId()), sig) == 0;
}

// /proc lists one entry per thread under task. The error_code forms are used because the process
// may end during the count, which then stops instead of throwing.
int ChildProgram::threads() const {
  if (!process_) return 0;
  std::error_code error;
  int n = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(process_->processId()) + "/task", error), end;
       !error && it != end; it.increment(error))
    ++n;
  return n;
}

// The colon is part of the match, so a field whose name merely starts the same isn't taken. For
// "VmRSS:   1234 kB" atol skips the blanks, stops at the unit and gives 1234.
long ChildProgram::statusKb(const std::string& field) const {
  if (!process_) return -1;
  std::ifstream in("/proc/" + std::to_string(process_->processId()) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

std::string besideTestProgram(const std::string& relative) {
  const std::string self = win::GetModuleFileName();
  // Keeps the slash; if there is none, npos + 1 wraps to 0 and the relative path is returned
  // alone.
  return self.substr(0, self.find_last_of('/') + 1) + relative;
}

// Given "port 3557" and a line end, with "port " as said, returns 3557. Just the first occurrence
// of said is looked at, and 0 means no port yet.
int portSaid(const std::string& output, const std::string& said) {
  const auto at = output.find(said);
  if (at == std::string::npos) return 0;
  const auto from = at + said.size();
  // A line still being written may hold only the first digits.
  if (output.find('\n', from) == std::string::npos) return 0;
  return std::atoi(output.c_str() + from);
}

namespace {

// Sockets that share a port this way must all ask for it, and belong to one
// user: none of the programs under test asks, so none can take the port.
bool sharePort(int fd) {
  const int on = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0;
}

}  // namespace

// Bound but never listening, the socket makes the system refuse connections while the port stays
// taken. Sharing has to be asked for before bind. getsockname then replaces port 0 in address_
// with the one the system chose, which listen needs to bind to the same place.
RefusingPort::RefusingPort(const char* address) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  address_ = loopbackAddress(0);
  socklen_t len = sizeof address_;
  if (fd_ < 0 || ::inet_pton(AF_INET, address, &address_.sin_addr) != 1 || !sharePort(fd_) ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof address_) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &len) != 0)
    return;
  port_ = ntohs(address_.sin_port);
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

// Opens a second socket on the held port; type adds flags such as SOCK_NONBLOCK. The caller owns
// the descriptor and closes it, after which connections are refused again, because fd_ still holds
// the port.
int RefusingPort::listen(int backlog, int type) const {
  if (port_ == 0) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | type, 0);
  if (fd >= 0 && sharePort(fd) && ::bind(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) == 0 &&
      ::listen(fd, backlog) == 0)
    return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

namespace {

// Each TCP socket of the system's tables as (local port, state, inode).
template <typename Visit>
void eachTcpSocket(Visit visit) {
  // A socket that serves both IPv4 and IPv6 is listed in the tcp6 table, so both are read. A table
  // that can't be opened counts as empty.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
      unsigned long inode = 0;
      // The columns are read by position, so the unused ones must stay in the list for the inode
      // to be the tenth.
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const auto colon = local.rfind(':');
      if (!fields || colon == std::string::npos) continue;
      // The port is in hexadecimal after the last colon: "0100007F:0DE5" gives 3557.
      visit(static_cast<int>(std::stoul(local.substr(colon + 1), nullptr, 16)), state, inode);
    }
  }
}

}  // namespace

// 0 means nobody listens there; if several sockets do, the last one listed wins.
unsigned long listeningSocketInode(int port) {
  constexpr char kListen[] = "0A";
  unsigned long found = 0;
  eachTcpSocket([&](int local, const std::string& state, unsigned long inode) {
    if (local == port && state == kListen) found = inode;
  });
  return found;
}

// Looks at sockets in any state. Don't ask about inode 0: the system lists sockets without an
// owner, such as those in TIME_WAIT, under it.
bool tcpSocketExists(unsigned long inode) {
  bool found = false;
  eachTcpSocket([&](int, const std::string&, unsigned long i) { found = found || i == inode; });
  return found;
}

// The entries in cmdline and environ each end in a zero byte. Searching with that byte included
// makes the match reach the end of an entry, so "server" doesn't find "server2", while the end of
// a longer path still matches.
std::vector<int> serverProcesses(const std::string& program, const std::string& envEntry) {
  auto text = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  std::vector<int> pids;
  DIR* proc = ::opendir("/proc");
  if (!proc) return pids;
  while (dirent* e = ::readdir(proc)) {
    const int pid = std::atoi(e->d_name);
    // atoi gives 0 for names that aren't numbers, which skips the entries that aren't processes.
    if (pid <= 0) continue;
    const std::string base = "/proc/" + std::string(e->d_name);
    const std::string cmd = text(base + "/cmdline");
    if (cmd.find(program + '\0') == std::string::npos || cmd.find("-Embedding") == std::string::npos) continue;
    // A process that has ended, or whose environment can't be read, gives empty text and is left
    // out.
    if (text(base + "/environ").find(envEntry + '\0') != std::string::npos) pids.push_back(pid);
  }
  ::closedir(proc);
  return pids;
}

}  // namespace ks::test
