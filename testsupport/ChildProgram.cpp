#include "testsupport/ChildProgram.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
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

int ChildProgram::count(const std::string& text) const {
  const std::string out = output();
  int n = 0;
  for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
  return n;
}

bool ChildProgram::waitFor(const std::string& text, int timeoutMs) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (count(text) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool ChildProgram::signal(int sig) {
  // The shell execs the program, so its process is the one started.
  return process_ && waitExit(0) == -1 && ::kill(static_cast<pid_t>(process_->processId()), sig) == 0;
}

long ChildProgram::statusKb(const std::string& field) const {
  if (!process_) return -1;
  std::ifstream in("/proc/" + std::to_string(process_->processId()) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

std::string besideTestProgram(const std::string& relative) {
  const std::string self = win::GetModuleFileName();
  return self.substr(0, self.find_last_of('/') + 1) + relative;
}

int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa = loopbackAddress(0);
  socklen_t len = sizeof sa;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0;
  ::close(fd);
  return ok ? ntohs(sa.sin_port) : 0;
}

bool waitListening(int port, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    // A connect made with the system's calls, so no message loop is needed.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in sa = loopbackAddress(port);
    const bool up = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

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
    if (pid <= 0) continue;
    const std::string base = "/proc/" + std::string(e->d_name);
    const std::string cmd = text(base + "/cmdline");
    if (cmd.find(program + '\0') == std::string::npos || cmd.find("-Embedding") == std::string::npos) continue;
    if (text(base + "/environ").find(envEntry + '\0') != std::string::npos) pids.push_back(pid);
  }
  ::closedir(proc);
  return pids;
}

}  // namespace ks::test
