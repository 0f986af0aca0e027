// Work put off to the next round of the calling thread's message loop, when
// nothing of the code that asked for it is on the stack any more: objects let
// go of from inside their own calls, or memory given back once what a round
// releases has gone. Asked again before that round, the work runs once.
// Owned by its user, one per thread (a thread_local); made, asked and run on
// the thread whose loop runs it.
#pragma once

#include <functional>

#include "platform/msg/Msg.h"

namespace ks::win {

class NextRound final : private WindowProc {
 public:
  explicit NextRound(std::function<void()> work) : work_(std::move(work)) {}
  ~NextRound() override;
  NextRound(const NextRound&) = delete;
  NextRound& operator=(const NextRound&) = delete;

  // Has the work run on the next round of the loop. False when it cannot be
  // put off (the thread has no room for the window whose message the round
  // brings): the caller does it now or not at all.
  bool ask();

 private:
  LRESULT windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

  std::function<void()> work_;
  HWND hwnd_ = 0;
  bool asked_ = false;
};

}  // namespace ks::win
