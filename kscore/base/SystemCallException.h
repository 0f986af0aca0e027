// An assertion about a call on the system (a socket, say) that carries the
// system's error number and its reason in words ("Too many open sockets"),
// for whoever must tell a user why. Raised and caught on any thread.
#pragma once

#include <string>
#include <utility>

#include "kscore/base/AssertionException.h"

namespace ks {

class SystemCallException : public AssertionException {
 public:
  SystemCallException(const XtagInfo& info, int code, std::string reason)
      : AssertionException(info), code_(code), reason_(std::move(reason)) {}
  int code() const { return code_; }
  const std::string& reason() const { return reason_; }

 private:
  int code_;
  std::string reason_;
};

}  // namespace ks

// Log at ERROR "text: detail" at the check site, then raise with the text
// and the system's `code` and `reason`.
#define KS_FAIL_SYSTEM_LOG(logger, text, detail, code, reason)                                        \
  do {                                                                                                \
    LOG4CPLUS_ERROR((logger), (text) << ": " << detail);                                              \
    throw ::ks::SystemCallException(::ks::XtagInfo((text), KS_ASSERT_SOURCE, __LINE__), (code), (reason)); \
  } while (0)
