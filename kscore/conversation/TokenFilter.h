// Token substitution in script texts (${name} and @{name}), the UTF-16/UTF-8
// converter of the framework and in-place text replacement.
//
// A TokenFilter is owned by its user and used by one thread at a time; its
// site is not owned and must outlive it. UConvContext is stateless and may
// be shared by any threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ks {

// One token as the filter hands it to the site. `name` has its nested tokens
// already replaced; the site sets `value` to resolve the token, or leaves it
// empty to keep the token as written.
struct TokenRef {
  std::string name;
  char introducer = 0;  // '$' or '@'
  std::optional<std::string> value;
};

// Where token values come from; the filter knows nothing of their meaning.
class TokenFilterSite {
 public:
  virtual ~TokenFilterSite() = default;
  virtual void resolve(TokenRef& token) = 0;
};

class TokenFilter {
 public:
  virtual ~TokenFilter() = default;
  // The text with its tokens replaced. Resolved values are inserted as they
  // are, never scanned again; unresolved tokens stay as written. A token
  // left open at the end (or a trailing introducer) logs and raises an
  // AssertionException; the filter should then be discarded. Exceptions of
  // the site pass through.
  virtual std::string filter(std::string_view text) = 0;
};

std::unique_ptr<TokenFilter> newTokenFilter(TokenFilterSite& site);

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

// Replaces every occurrence of `pattern` in `text`, searching on after each
// inserted replacement; an empty pattern changes nothing. Returns `text`.
std::string& replaceAll(std::string& text, std::string_view pattern, std::string_view replacement);

}  // namespace ks
