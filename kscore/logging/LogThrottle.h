// Keeps a line that a peer can make the program repeat (an unknown
// attribute, an event) from flooding a log or a console: at most so many
// lines per second pass from each source of lines (the client or peer the
// thread logs for, platform/base/LogSource.h), and the next line of that
// source that passes tells how many were left out. One source's flood
// leaves another's lines at the same place untouched. One per place that
// logs; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ks {

class LogThrottle {
 public:
  explicit LogThrottle(std::uint32_t linesPerSecond) : perSecond_(linesPerSecond) {}

  // Whether the line the calling thread is about to write may be written
  // now. When it may, `note` is empty or " (N similar lines left out)" to
  // be added to it.
  bool admit(std::string* note);
  bool admit(std::string* note, std::chrono::steady_clock::time_point now);

  // What a line that tells of `leftOut` lines left out adds to itself:
  // " (N similar lines left out)", or nothing for none.
  static std::string note(std::uint64_t leftOut);

 private:
  struct Window {
    std::chrono::steady_clock::time_point start{};
    std::uint32_t passed = 0;
    std::uint64_t leftOut = 0;
  };
  // Sources followed at once; past them, new sources share one window
  // until a followed one falls quiet.
  static constexpr std::size_t kSourcesFollowed = 64;

  Window& windowOf(const std::string& source, std::chrono::steady_clock::time_point now);

  std::mutex mutex_;
  const std::uint32_t perSecond_;
  std::unordered_map<std::string, Window> sources_;
  Window others_;
};

}  // namespace ks
