// The failure of a script file that is not well-formed XML, naming the file,
// the line and the XML reader's reason besides the assertion text, so that a
// program can tell its user what to mend without reading the log. Raised and
// caught on any thread.
#pragma once

#include <string>
#include <utility>

#include "kscore/base/AssertionException.h"

namespace ks {

class ScriptSyntaxException final : public AssertionException {
 public:
  ScriptSyntaxException(const XtagInfo& info, std::string file, int line, std::string fault)
      : AssertionException(info), file_(std::move(file)), line_(line), fault_(std::move(fault)) {}
  const std::string& file() const { return file_; }
  int line() const { return line_; }
  // What the XML reader found wrong ("mismatched tag").
  const std::string& fault() const { return fault_; }

 private:
  std::string file_;
  int line_;
  std::string fault_;
};

}  // namespace ks
