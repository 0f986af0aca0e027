// The failure of invoking a macro that no scope defines. It carries the
// macro's name, so that a program can tell its user which macro is missing
// without reading the log. Raised and caught on any thread.
#pragma once

#include <string>
#include <utility>

#include "kscore/base/AssertionException.h"

namespace ks {

class UndefinedMacroException final : public AssertionException {
 public:
  UndefinedMacroException(const XtagInfo& info, std::string macro)
      : AssertionException(info), macro_(std::move(macro)) {}
  const std::string& macro() const { return macro_; }

 private:
  std::string macro_;
};

}  // namespace ks
