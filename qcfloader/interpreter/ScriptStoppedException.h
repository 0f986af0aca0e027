// The end of a script that a stop of the whole process cut short (the
// user's Ctrl-C, say). It unwinds the script as a failure does, but it is
// none of the script's: whoever logs it on its way out says so at INFO.
// Raised and caught on any thread.
#pragma once

#include <string>
#include <utility>

#include "kscore/base/AssertionException.h"

namespace ks {

class ScriptStoppedException final : public AssertionException {
 public:
  ScriptStoppedException(const XtagInfo& info, std::string reason)
      : AssertionException(info), reason_(std::move(reason)) {}
  // Why the process stops ("stopped by SIGINT").
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

}  // namespace ks
