// Child processes in the shape the loader expects of the Windows process
// services: start a program from an argument vector (never through a shell),
// read its exit code without waiting, wait for it, terminate it.
//
// No SIGCHLD handler is involved. A child is reaped by the call that first
// sees it ended (GetExitCodeProcess, WaitForSingleObject, or the handle's
// destruction); a child still running when its handle is destroyed is left
// running, and a background reaper collects it when it ends, so no child of
// ours stays a zombie. Code elsewhere in the program must not reap children
// it did not start (waitpid(-1), SIGCHLD set to SIG_IGN).
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/WinBase.h"
#include "platform/msg/Msg.h"  // INFINITE and the WAIT_ results

namespace ks::win {

// GetExitCodeProcess while the process runs; no process can end with it,
// since exit codes here are 0-255.
constexpr DWORD STILL_ACTIVE = 259;
// The child gets a session of its own: no controlling terminal, and signals
// sent to this program's process group (Ctrl-C) do not reach it.
constexpr DWORD DETACHED_PROCESS = 0x00000008;

// A started child: the stand-in for its process handle. Owned by whoever
// started it; destroying it closes the handle and never ends the process.
// Any thread may use it; its calls are serialised.
class Process {
 public:
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  DWORD processId() const { return static_cast<DWORD>(pid_); }

 private:
  friend std::unique_ptr<Process> CreateProcess(const std::vector<std::string>&, DWORD);
  friend BOOL GetExitCodeProcess(Process&, DWORD*);
  friend BOOL TerminateProcess(Process&, UINT);
  friend DWORD WaitForSingleObject(Process&, DWORD);

  Process(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  // Under mutex_: true once the child has ended and been reaped.
  bool reapLocked();

  std::mutex mutex_;
  const pid_t pid_;
  const int pidfd_;  // open for the handle's life; -1 where the kernel has none
  bool reaped_ = false;
  DWORD exitCode_ = STILL_ACTIVE;
  bool terminated_ = false;
  UINT terminateCode_ = 0;
};

// Starts argv[0] (looked up in PATH when it holds no "/") with the arguments
// exactly as given, this program's environment and current folder, standard
// input, output and error inherited and no other descriptor. `flags`: 0 or
// DETACHED_PROCESS. Null on failure with the last error set
// (ERROR_FILE_NOT_FOUND for a program that is not there).
std::unique_ptr<Process> CreateProcess(const std::vector<std::string>& argv, DWORD flags);

// STILL_ACTIVE while running; then the exit code, or for a child ended by a
// signal the code given to TerminateProcess (SIGKILL from it) or 128 + the
// signal number.
BOOL GetExitCodeProcess(Process& process, DWORD* exitCode);
// Kills the child (SIGKILL); its exit code becomes `exitCode`. False with
// ERROR_ACCESS_DENIED once it has ended.
BOOL TerminateProcess(Process& process, UINT exitCode);
// WAIT_OBJECT_0 once the child has ended, WAIT_TIMEOUT after `timeoutMs`
// (INFINITE waits without limit).
DWORD WaitForSingleObject(Process& process, DWORD timeoutMs);

// The argument vector as one line for logs: pieces joined by spaces, a piece
// that is empty or holds a blank or a double quote is put in double quotes
// (inner quotes as \"). Only for showing; processes never get this text.
std::string FormatCommandLine(const std::vector<std::string>& argv);

// The full path of the running program.
std::string GetModuleFileName();

// The user's home folder: $HOME, else the user's entry in the password
// database; empty when neither names one.
std::string homeDirectory();

// Whether a debugger (any tracer) is attached to this process. Allocates
// nothing, so it may be asked while memory is exhausted.
bool IsDebuggerPresent();
// Stops in an attached debugger (SIGTRAP); without one the signal's default
// action ends the process, so ask IsDebuggerPresent first.
void DebugBreak();

}  // namespace ks::win
