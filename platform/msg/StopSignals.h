// Ends a program's main loop on SIGINT (Ctrl-C) and SIGTERM alike, whatever
// the parent left them as (a shell starts a background job with SIGINT
// ignored), the way the program ends by itself: the signal only writes to a
// pipe that the loop of the thread that made this object watches, and there
// `onStop` is told which signal came before the loop is told to quit; a
// second signal ends the program at once with 128 plus its number.
// One a process, owned by the program's main function, made and destroyed
// on the thread whose loop it ends; once it is gone the signals do what
// they did before it.
#pragma once

#include <signal.h>

#include <functional>

namespace ks::win {

class StopSignals final {
 public:
  explicit StopSignals(std::function<void(int signal)> onStop);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  void stop();

  std::function<void(int)> onStop_;
  int fds_[2] = {-1, -1};
  int watch_ = 0;
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

}  // namespace ks::win
