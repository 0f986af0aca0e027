#include "kscore/conversation/TokenFilter.h"

#include <deque>

#include "kscore/base/AssertionException.h"
#include "kscore/logging/KsLog.h"

namespace ks {
namespace {

constexpr int kCollecting = 0;
constexpr int kAfterIntroducer = 1;

// Bytes that can change the state while collecting text.
struct SpecialBytes {
  bool table[256] = {};
  constexpr SpecialBytes() {
    table[static_cast<unsigned char>('$')] = true;
    table[static_cast<unsigned char>('@')] = true;
    table[static_cast<unsigned char>('}')] = true;
  }
  bool operator[](char c) const { return table[static_cast<unsigned char>(c)]; }
};
constexpr SpecialBytes kSpecial;

class TokenFilterImpl final : public TokenFilter {
 public:
  explicit TokenFilterImpl(TokenFilterSite& site) : site_(&site) {}

  std::string filter(std::string_view text) override;

 private:
  // One level of text being built: the outermost text, or a token's name.
  struct TokenEntity {
    int state = kCollecting;
    std::string text;
    char introducer = 0;  // 0 for the outermost level
  };

  void open(char introducer);
  // Makes the enclosing level current again; the closed one is dropped.
  void popLevel();
  void closeToken();

  std::deque<std::unique_ptr<TokenEntity>> tokenStack_;  // enclosing levels, innermost last
  std::unique_ptr<TokenEntity> current_;
  TokenFilterSite* site_;
};

void TokenFilterImpl::open(char introducer) {
  tokenStack_.push_back(std::move(current_));
  current_ = std::make_unique<TokenEntity>();
  current_->state = kAfterIntroducer;
  current_->introducer = introducer;
}

void TokenFilterImpl::popLevel() {
  current_ = std::move(tokenStack_.back());
  tokenStack_.pop_back();
}

void TokenFilterImpl::closeToken() {
  TokenRef ref;
  ref.name = current_->text;
  ref.introducer = current_->introducer;
  site_->resolve(ref);
  std::string value;
  if (ref.value) {
    value = std::move(*ref.value);
  } else {
    value.reserve(current_->text.size() + 3);
    value += current_->introducer;
    value += '{';
    value += current_->text;
    value += '}';
  }
  popLevel();
  current_->text += value;
}

std::string TokenFilterImpl::filter(std::string_view text) {
  // Levels left open by a failed call must not leak into this one.
  tokenStack_.clear();
  current_ = std::make_unique<TokenEntity>();
  current_->text.reserve(text.size());

  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    if (current_->state == kCollecting) {
      const char* run = p;
      while (p < end && !kSpecial[*p]) ++p;
      current_->text.append(run, static_cast<std::size_t>(p - run));
      if (p == end) break;
      const char c = *p++;
      if (c == '$' || c == '@')
        open(c);
      else if (!tokenStack_.empty())  // a closing brace ends the innermost token
        closeToken();
      else
        current_->text += c;
    } else {
      const char c = *p++;
      if (c == '{') {
        current_->state = kCollecting;
        continue;
      }
      const char introducer = current_->introducer;
      popLevel();
      // A doubled introducer is one literal introducer; any other byte
      // leaves the lone introducer in the text.
      if (c != introducer) current_->text += introducer;
      current_->text += c;
    }
  }
  if (!tokenStack_.empty()) {
    KS_FAIL_LOG(loaderLogger(),
                R"(tokenStack.size()==0 && "Syntax error: variable replacement ${xyz} is not closed.")",
                current_->text);
  }
  return std::move(current_->text);
}

}  // namespace

std::unique_ptr<TokenFilter> newTokenFilter(TokenFilterSite& site) {
  return std::make_unique<TokenFilterImpl>(site);
}

std::string& replaceAll(std::string& text, std::string_view pattern, std::string_view replacement) {
  if (pattern.empty()) return text;
  // Searching on after the inserted text, not from the start, is what ends
  // the loop when the replacement itself contains the pattern.
  std::size_t pos = text.find(pattern);
  while (pos != std::string::npos) {
    text.replace(pos, pattern.size(), replacement);
    pos = text.find(pattern, pos + replacement.size());
  }
  return text;
}

}  // namespace ks
