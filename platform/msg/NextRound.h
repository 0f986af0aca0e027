// Work put off to the next round of the calling thread's message loop, when
// nothing of the code that asked for it is on the stack any more: objects let
// go of from inside their own calls, or memory given back once what a round
// releases has gone; or to a round some time later, for work that must not
// run more often than that. Asked again before that round, the work runs
// once.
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
  // Has the work run on a round at least `ms` from now, once the loop has
  // nothing else waiting (a timer's turn). False as for ask(). Asked for
  // later again before it ran, the first time stands; asked for the next
  // round, it runs then, once.
  bool askAfter(UINT ms);

 private:
  LRESULT windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

  std::function<void()> work_;
  bool haveWindow();

  HWND hwnd_ = 0;
  bool asked_ = false;
  bool timed_ = false;
};

}  // namespace ks::win
