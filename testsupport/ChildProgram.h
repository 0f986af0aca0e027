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
  // Sends the signal to the program; false once it has ended.
  bool signal(int sig);
  // A size field of the running program's /proc status ("VmRSS",
  // "VmHWM") in kB, or -1.
  long statusKb(const std::string& field) const;

 private:
  std::string log_;
  std::unique_ptr<win::Process> process_;
};

// A program built beside the running test program ("tools/qcfmain").
std::string besideTestProgram(const std::string& relative);
// A TCP port on 127.0.0.1 that was free when asked.
int freeLoopbackPort();
// 127.0.0.1:port for the system's socket calls.
sockaddr_in loopbackAddress(int port);
// True once something accepts connections on 127.0.0.1:port.
bool waitListening(int port, int timeoutMs);
// The servers COM started ("-Embedding") from the program named `program`
// whose environment holds `envEntry` ("APPDATA=/tmp/..."): the ones a test
// made itself, which it ends with the test.
std::vector<int> serverProcesses(const std::string& program, const std::string& envEntry);

}  // namespace ks::test
