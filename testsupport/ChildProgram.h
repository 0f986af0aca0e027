// A program a test starts, with its standard output and error in a file,
// and the loopback helpers such tests need. The program is killed when the
// object goes, so no child outlives its test; every wait has a limit.
// Used by the test's own thread.
#pragma once

#include <netinet/in.h>

#include <memory>
#include <string>
#include <vector>

namespace ks::win {
class Process;
}

namespace ks::test {

class ChildProgram {
 public:
  ChildProgram(const std::string& program, const std::vector<std::string>& args, const std::string& logFile);
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  bool started() const { return process_ != nullptr; }
  // The exit code, or -1 when the program still runs after `timeoutMs`.
  int waitExit(int timeoutMs);
  std::string output() const;
  int count(const std::string& text) const;
  bool has(const std::string& text) const { return count(text) > 0; }
  bool waitFor(const std::string& text, int timeoutMs = 20000) const;
  // The port the program said it took (see portSaid), or 0 when it has not
  // said so within `timeoutMs`.
  int waitForPort(const std::string& said, int timeoutMs = 60000) const;
  // Sends the signal to the program; false once it has ended.
  bool signal(int sig);
  // The threads of the process (/proc's task): the one of the shell that
  // starts the program until it has made way for it; 0 once it has ended.
  int threads() const;
  // A size field of the running program's /proc status ("VmRSS",
  // "VmHWM") in kB, or -1.
  long statusKb(const std::string& field) const;

 private:
  std::string log_;
  std::unique_ptr<win::Process> process_;
};

// A program built beside the running test program ("tools/qcfmain").
std::string besideTestProgram(const std::string& relative);
// 127.0.0.1:port for the system's socket calls.
sockaddr_in loopbackAddress(int port);
// The port a server said it listens on: the number after `said` ("listens on
// 127.0.0.1:") in `output`, once that line is whole; else 0. A server a test
// starts binds port 0 and says what it got, and the test reads it from that
// server's own output, so no other program can answer for it.
int portSaid(const std::string& output, const std::string& said);

// A TCP port the test holds for as long as the object lives: bound and never
// listening, so a connect there is refused and no other program can take the
// port meanwhile (a port found free and let go could be). A server of the
// test's own may listen on it (listen()); once that server closes, the port
// refuses again and is still the test's.
class RefusingPort {
 public:
  explicit RefusingPort(const char* address = "127.0.0.1");
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  // 0 when no port could be had.
  int port() const { return port_; }
  // A socket of the caller's listening on this port, or -1. `type` adds
  // SOCK_NONBLOCK or SOCK_CLOEXEC.
  int listen(int backlog, int type = 0) const;

 private:
  int fd_ = -1;
  int port_ = 0;
  sockaddr_in address_{};
};

// The inode of the TCP socket listening on `port`, or 0. A socket's inode
// names it alone: a test that keeps it can tell that its server's socket is
// gone, whoever takes the port after it.
unsigned long listeningSocketInode(int port);
// Whether the system still has the TCP socket of that inode.
bool tcpSocketExists(unsigned long inode);
// The servers COM started ("-Embedding") from the program named `program`
// whose environment holds `envEntry` ("APPDATA=/tmp/..."): the ones a test
// made itself, which it ends with the test.
std::vector<int> serverProcesses(const std::string& program, const std::string& envEntry);

}  // namespace ks::test
