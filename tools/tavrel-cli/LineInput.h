// Standard input as JSON call lines for a control, read on the calling
// thread between the messages the control sends: watched in the thread's
// wait, or (a regular file, which cannot be watched) read on a message
// posted to itself. Reading pauses while a line's call runs, so calls never
// nest. Each call's outcome is printed as one JSON line; when the input
// ends the thread's loop is told to quit, at once or `waitMs` later (events
// still print meanwhile). Lives on the thread whose loop it feeds.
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

 private:
  void readSome();
  void ended();
  void run(std::string line);

  com::IDispatch* control_;
  int waitMs_;
  win::HWND hwnd_ = 0;
  int watch_ = 0;
  LineSplitter lines_;
  int lineNumber_ = 0;
};

// Connects the printing event sink to the control's `_ITavrelEvents` (and,
// with `asPage`, gives it the printing page as its client site), runs the
// thread's message loop with the control fed from standard input until the
// input ends (and `waitMs` more), then disconnects both.
void driveControl(com::IDispatch* control, int waitMs, bool asPage);

// Says on standard error why `program` could not create `name`, with the
// thread's error information; a class that is not registered names the
// command that registers it.
void reportCreateFailure(const char* program, const char* name, com::HRESULT hr, const char* registerCommand);

}  // namespace ks::cli
