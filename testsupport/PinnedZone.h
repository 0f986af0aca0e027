// Pins the process's time zone (TZ) for a scope, so times that convert with
// the offset of their date give the same results on every machine. Used on
// the test's thread; the zone is process-wide while the scope lasts.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace ks::test {

class PinnedZone {
 public:
  explicit PinnedZone(const char* zone) {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~PinnedZone() {
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  PinnedZone(const PinnedZone&) = delete;
  PinnedZone& operator=(const PinnedZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace ks::test
