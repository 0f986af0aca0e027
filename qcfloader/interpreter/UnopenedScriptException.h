// The failure to open a script that the program's command line names, as
// against a file that a script opens, which is the script's own failure:
// the program tells its user that its input is missing, with the file as
// given and the system's reason. Raised and caught on any thread.
#pragma once

#include <string>
#include <utility>

#include "kscore/base/AssertionException.h"

namespace ks {

class UnopenedScriptException final : public FileIOException {
 public:
  UnopenedScriptException(const XtagInfo& info, std::string reason, std::string file)
      : FileIOException(info, std::move(reason)), file_(std::move(file)) {}
  const std::string& file() const { return file_; }

 private:
  std::string file_;
};

}  // namespace ks
