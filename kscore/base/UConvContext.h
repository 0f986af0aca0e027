// The UTF-16/UTF-8 converter of the framework. Stateless: one converter may
// be shared by any threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace ks {

// Wide text is UTF-16; both directions stop at the first zero and replace
// malformed input instead of failing.
class UConvContext {
 public:
  virtual ~UConvContext() = default;
  virtual std::string toUtf8(std::u16string_view wide) = 0;
  virtual std::u16string fromUtf8(std::string_view text) = 0;
};

// The code-page name is accepted for its callers' sake and ignored: the
// conversion is always between UTF-16 and UTF-8.
std::unique_ptr<UConvContext> newUConvContext(std::string_view codePage);

}  // namespace ks
