// The pause of a listener after a failed accept, and how often the failure
// is said: a listener out of descriptors that tried again at once would spin
// on the connection still waiting, and a line per attempt would flood the
// log. Each listener pauses in its own way (a timer of its loop) and asks
// this whether to log. One per listener; its thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ks::win {

class AcceptBackoff {
 public:
  // The pause a listener's setting (AcceptBackoffMs) gives: at least 10 ms,
  // so that a zero cannot bring the spin back, and at most an hour.
  static std::int64_t pauseFor(std::int64_t settingMs);

  // A failed accept, after which the listener pauses `pauseMs`: the end of
  // the line to log ("; accepting pauses for 1000 ms (AcceptBackoffMs),
  // failures not logged since the last line: 3"), or nothing while the last
  // line is younger than the pause.
  std::optional<std::string> failed(std::int64_t pauseMs);

 private:
  bool logged_ = false;
  std::int64_t lastLogMs_ = 0;
  std::uint64_t unlogged_ = 0;
};

}  // namespace ks::win
