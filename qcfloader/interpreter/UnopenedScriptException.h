// The failure to open a script that the program's command line names, as
// against a file that a script opens, which is the script's own failure:
// the program tells its user that its input is missing. Raised and caught
// on any thread.
#pragma once

#include "kscore/conversation/FileOpenException.h"

namespace ks {

class UnopenedScriptException final : public FileOpenException {
 public:
  using FileOpenException::FileOpenException;
};

}  // namespace ks
