// Log files for the user alone: log4cplus's file appenders, with every file
// they open (the first, each new one after a roll-over, and the reopening
// after a failed write) opened by openPrivateFile: made 0600, never through
// a link. Shared by reference count like any appender; log4cplus calls it
// under the appender's lock, from any thread.
#pragma once

#include <log4cplus/fileappender.h>

#include <string>
#include <utility>

namespace ks::win {

// Points `out` at the file openPrivateFile opened for `path`, in `mode`.
// Empty when it did, else the reason alone (`out` is then closed).
std::string openPrivateLogStream(log4cplus::tofstream& out, const std::string& path, std::ios_base::openmode mode);

template <class Base>  // log4cplus::FileAppender or one derived from it
class PrivateLogFile : public Base {
 public:
  // `args` are Base's after its file name.
  template <class... Args>
  explicit PrivateLogFile(const std::string& path, Args&&... args)
      : Base(kNoFileYet, std::forward<Args>(args)...) {
    // log4cplus's constructor opens its file by name before an override can
    // take part; it got a harmless one, and the log's own opens here. Its
    // maker reports a failure (openError); later ones go to the appender's
    // error handler, as log4cplus reports its own.
    this->filename = path;
    openReason_ = openPrivateLogStream(this->out, this->filename, this->fileOpenMode);
  }
  ~PrivateLogFile() override { this->destructorImpl(); }

  // Why the file last failed to open, the reason alone ("it is a link,
  // ...") and in a sentence that names the file; empty while it is open.
  const std::string& openReason() const { return openReason_; }
  std::string openError() const {
    return openReason_.empty() ? std::string() : "cannot open the log file " + this->filename + ": " + openReason_;
  }

 protected:
  void open(std::ios_base::openmode mode) override {
    openReason_ = openPrivateLogStream(this->out, this->filename, mode);
    if (!openReason_.empty()) this->getErrorHandler()->error(openError());
  }

 private:
  static constexpr const char* kNoFileYet = "/dev/null";
  std::string openReason_;
};

using PrivateFileAppender = PrivateLogFile<log4cplus::FileAppender>;
using PrivateRollingFileAppender = PrivateLogFile<log4cplus::RollingFileAppender>;

}  // namespace ks::win
