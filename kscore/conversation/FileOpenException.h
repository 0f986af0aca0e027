// The failure to open a file, naming the file as its user gave it besides
// the system's reason, so that a program can tell its user which file failed
// and why without reading the log. Raised and caught on any thread.
#pragma once

#include <string>
#include <utility>

#include "kscore/base/AssertionException.h"

namespace ks {

class FileOpenException : public FileIOException {
 public:
  FileOpenException(const XtagInfo& info, std::string reason, std::string file)
      : FileIOException(info, std::move(reason)), file_(std::move(file)) {}
  const std::string& file() const { return file_; }

 private:
  std::string file_;
};

}  // namespace ks

// Raise without logging, naming the file and the system's reason.
#define KS_FAIL_OPEN(text, reason, file) \
  throw ::ks::FileOpenException(::ks::XtagInfo((text), KS_ASSERT_SOURCE, __LINE__), (reason), (file))
