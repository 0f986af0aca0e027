// Whom the log lines written on a thread are about: the client a request
// came from, the client that opened a control, the peer a connection
// reaches. A thinned log gives each source its own share of its budget, so
// that one source's flood cannot hide another's lines. Kept in the
// thread's mapped diagnostic context (log4cplus's MDC under "source"): an
// event takes a copy of it, so a line written late on another thread, or
// by any appender, still knows its source, and the layers below the log's
// own (the remoting, the socket layer) set it without knowing the log.
// Per thread.
#pragma once

#include <string>

namespace ks::win {

inline constexpr char kLogSourceKey[] = "source";

// The source of the lines this thread writes now; empty for the program's
// own.
std::string currentLogSource();

// Lines written on this thread count under `source` for the life of the
// object (empty: the program's own). Work served inside another source's
// wait nests its own scope, and the outer source is back after it.
class LogSource {
 public:
  explicit LogSource(const std::string& source);
  ~LogSource();
  LogSource(const LogSource&) = delete;
  LogSource& operator=(const LogSource&) = delete;

 private:
  std::string previous_;
  bool unchanged_ = false;
};

}  // namespace ks::win
