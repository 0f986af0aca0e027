// The one exception of the system and the process-wide stack of scopes that
// see every new assertion. Can be raised and caught on any thread.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "kscore/logging/KsLog.h"
#include "kscore/base/XtagInfo.h"

#ifndef KS_ASSERT_SOURCE
#define KS_ASSERT_SOURCE "KsCore"
#endif

namespace ks {

// Deliberately not derived from std::exception: handlers for the standard
// hierarchy must not swallow framework failures.
class AssertionException {
 public:
  // Offers the new assertion to the exception scopes, newest first.
  explicit AssertionException(const XtagInfo& info);
  // Copies made while throwing are not offered again.
  AssertionException(const AssertionException&) = default;
  AssertionException& operator=(const AssertionException&) = default;
  virtual ~AssertionException();
  virtual const char* what() const noexcept;

  const XtagInfo& info() const { return info_; }

 private:
  XtagInfo info_;
};

// Failures of calls on an open file; `reason` is the system's, when known.
class FileIOException : public AssertionException {
 public:
  explicit FileIOException(const XtagInfo& info, std::string reason = {})
      : AssertionException(info), reason_(std::move(reason)) {}
  const char* what() const noexcept override;
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// An observer of new assertions; true from onAssertion stops older scopes from being asked.
class ExceptionScope {
 public:
  virtual ~ExceptionScope();
  virtual bool onAssertion(const XtagInfo& info) = 0;
};

void notifyExceptionScopes(const XtagInfo& info);
// The stack owns its scopes; the last pushed is the newest.
void pushExceptionScope(std::unique_ptr<ExceptionScope> scope);
// Null when the stack is empty.
std::unique_ptr<ExceptionScope> popExceptionScope();
// Takes one particular scope out, wherever it stands (null when it is not
// there): contexts on several threads push and drop their own scopes.
std::unique_ptr<ExceptionScope> removeExceptionScope(const ExceptionScope* scope);

// what() + "(" + text + "," + source + ":" + line + ") "
void writeAssertionException(std::ostream& os, const AssertionException& e);
std::string assertionText(const AssertionException& e);
// "GetLastError(): <code> (<the system's reason>)"
std::string lastErrorText();
// The system's reason for the calling thread's last error alone.
std::string lastErrorReason();

[[noreturn]] void raiseAssertion(const char* text, const char* source, int line);
[[noreturn]] void raiseFileIO(const char* text, const char* source, int line, std::string reason = {});

}  // namespace ks

// Raise without logging. `text` is the failed condition as the system states it.
#define KS_FAIL(text) ::ks::raiseAssertion((text), KS_ASSERT_SOURCE, __LINE__)
#define KS_CHECK(cond, text)  \
  do {                        \
    if (!(cond)) KS_FAIL(text); \
  } while (0)

// Log at ERROR "text: detail" at the check site, then raise with the text alone.
#define KS_FAIL_LOG(logger, text, detail)                \
  do {                                                   \
    LOG4CPLUS_ERROR((logger), (text) << ": " << detail); \
    KS_FAIL(text);                                       \
  } while (0)
#define KS_CHECK_LOG(cond, logger, text, detail)           \
  do {                                                     \
    if (!(cond)) KS_FAIL_LOG(logger, text, detail);        \
  } while (0)

#define KS_FAIL_IO(text) ::ks::raiseFileIO((text), KS_ASSERT_SOURCE, __LINE__)
#define KS_FAIL_IO_REASON(text, reason) ::ks::raiseFileIO((text), KS_ASSERT_SOURCE, __LINE__, (reason))
#define KS_FAIL_IO_LOG(logger, text, detail)             \
  do {                                                   \
    LOG4CPLUS_ERROR((logger), (text) << ": " << detail); \
    KS_FAIL_IO(text);                                    \
  } while (0)
