// Standard input as JSON call lines for a control, read on the calling
// thread between the messages the control sends. The input is read, and
// its lines run, only on a message posted to its own window: the thread's
// loop takes it up, and a call's wait never does while the window's
// procedure runs. The input is watched in the thread's wait (a pipe, a
// terminal), the watch going as soon as it fires and coming back once the
// lines read have run (epoll reports a pipe's hang-up whatever events are
// asked, and a call's wait serves the thread); a regular file, which cannot
// be watched, is read again on a message posted after each piece. So calls
// never nest, lines run in order, and the input's end is taken only once
// every line before it has run, however soon it comes. Each call's outcome
// is printed as one JSON line; when the input ends the thread's loop is
// told to quit, at once or `waitMs` later (events still print meanwhile).
// Lives on the thread whose loop it feeds.
#pragma once

#include <string>

#include "nvrshared/LineSplitter.h"
#include "platform/com/Dispatch.h"
#include "platform/msg/Msg.h"
#include "tools/tavrel-cli/JsonCall.h"

namespace ks::cli {

class LineInput final : public win::WindowProc {
 public:
  LineInput(com::IDispatch* control, int waitMs);
  ~LineInput() override;
  LineInput(const LineInput&) = delete;
  LineInput& operator=(const LineInput&) = delete;

  win::LRESULT windowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override;

  // The lines that failed so far: not a call, or a call that failed.
  int failedLines() const { return failedLines_; }

 private:
  // Waits for the input: watched, or a read posted when it cannot be.
  void awaitInput();
  void readSome();
  void ended();
  void run(std::string line);

  com::IDispatch* control_;
  int waitMs_;
  win::HWND hwnd_ = 0;
  bool watchable_ = true;
  int watch_ = 0;
  LineSplitter lines_;
  int lineNumber_ = 0;
  int failedLines_ = 0;
};

// Connects the printing event sink to the control's `_ITavrelEvents` (and,
// with `asPage`, gives it the printing page as its client site), runs the
// thread's message loop with the control fed from standard input until the
// input ends (and `waitMs` more), or until Ctrl-C or SIGTERM, which
// `program` says on standard error, then disconnects both. The program's
// exit status: 0 when every line's call succeeded, 1 when a line was not a
// call or its call failed.
int driveControl(const char* program, com::IDispatch* control, int waitMs, bool asPage);

// Says on standard error why `program` could not create `name`, with the
// thread's error information; a class that is not registered names the
// command that registers it.
void reportCreateFailure(const char* program, const char* name, com::HRESULT hr, const char* registerCommand);

}  // namespace ks::cli
