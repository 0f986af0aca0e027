// The child modes of the process tests: "<program> --proc-child MODE ...".
// They run in the small child program and, for the tests that start the
// test program itself, before that program's main, with nothing but the C
// library.
#include "qcfloader/tests/services/ProcessChildModes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

namespace ks::proctest {
namespace {

using Strings = std::vector<std::string>;

std::int64_t monotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

void appendTo(const std::string& file, const std::string& text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
}

// One line per start: "run pid=P t=MS own-session=0|1", then every argument
// after the mode's own, each after a unit separator.
void recordRun(const std::string& file, const Strings& args, std::size_t first) {
  std::string line = "run pid=" + std::to_string(::getpid()) + " t=" + std::to_string(monotonicMs()) +
                     " own-session=" + (::getsid(0) == ::getpid() ? "1" : "0");
  for (std::size_t i = first; i < args.size(); ++i) line += '\x1f' + args[i];
  appendTo(file, line + "\n");
}

// "link FILE PORT TICKET OBEY EXIT_MS": logs in on the pin "PA" with the
// ticket as password and appends everything it receives to FILE; ends on
// Terminate when OBEY is 1, after EXIT_MS when that is not 0, and when the
// parent closes the link.
int linkChild(const Strings& a) {
  if (a.size() < 8) return 2;
  const std::string& file = a[3];
  recordRun(file, a, 8);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<std::uint16_t>(std::atoi(a[4].c_str())));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return 5;
  const std::string login = "<Login UserName='child' Password='" + a[5] + "' Pin='PA'/>";
  if (::send(fd, login.data(), login.size(), MSG_NOSIGNAL) < 0) return 6;
  const bool obey = a[6] == "1";
  const std::int64_t exitMs = std::atoll(a[7].c_str());
  const std::int64_t start = monotonicMs();
  std::string received;
  for (;;) {
    if (exitMs > 0 && monotonicMs() - start > exitMs) return 3;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return 4;
    received.append(buf, static_cast<std::size_t>(n));
    appendTo(file, std::string(buf, static_cast<std::size_t>(n)));
    if (obey && received.find("<Terminate/>") != std::string::npos) return 0;
  }
}

}  // namespace

int runChild(const Strings& a) {
  const std::string mode = a.size() > 2 ? a[2] : "";
  if ((mode == "record" || mode == "record-sleep") && a.size() > 3) {
    recordRun(a[3], a, 4);
    if (mode == "record") return 0;
    // Silent until killed; a test that failed early must not leave it behind.
    // The parent is named by the test program rather than read here: a child
    // that starts slowly may find itself orphaned already, and would then
    // wait for a parent change that never comes.
    const char* named = ::getenv(kParentVariable);
    const pid_t parent = named ? static_cast<pid_t>(std::atol(named)) : ::getppid();
    while (::getppid() == parent) ::usleep(50000);
    return 0;
  }
  if (mode == "link") return linkChild(a);
  return 2;
}

Strings ownArgs() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  Strings args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

}  // namespace ks::proctest
