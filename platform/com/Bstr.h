// Strings of the object model: a BSTR is UTF-16 (`char16_t`) with its length
// stored before the first unit and a terminating zero after the last, so it
// may hold zeros; a null BSTR is the empty string. `Bstr` owns one. Any
// thread; a BSTR belongs to whoever the call rules say.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/WinBase.h"

namespace ks::com {

using OLECHAR = char16_t;
using BSTR = OLECHAR*;
using LPOLESTR = OLECHAR*;
using win::UINT;

// A copy of `len` units of `text` (zeros when `text` is null); null when
// memory runs out.
BSTR SysAllocStringLen(const OLECHAR* text, UINT len);
// A copy up to the terminating zero; null for null.
BSTR SysAllocString(const OLECHAR* text);
void SysFreeString(BSTR s);
// Units, not counting the terminator; 0 for null.
UINT SysStringLen(BSTR s);
UINT SysStringByteLen(BSTR s);

inline std::u16string_view bstrView(BSTR s) { return s ? std::u16string_view(s, SysStringLen(s)) : std::u16string_view(); }
BSTR bstrFromUtf16(std::u16string_view text);
// Equal but for the letter case of A-Z, as member names and the words of
// coercions are compared.
bool equalsNoCase(std::u16string_view a, std::u16string_view b);
BSTR bstrFromUtf8(std::string_view text);
std::string utf8FromBstr(BSTR s);

// An owned BSTR, freed when it goes.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::u16string_view text) : s_(bstrFromUtf16(text)) {}
  static Bstr fromUtf8(std::string_view text) { return adopt(bstrFromUtf8(text)); }
  // Takes over a BSTR the caller owns.
  static Bstr adopt(BSTR s) {
    Bstr b;
    b.s_ = s;
    return b;
  }
  Bstr(const Bstr& o) : s_(o.s_ ? SysAllocStringLen(o.s_, SysStringLen(o.s_)) : nullptr) {}
  Bstr(Bstr&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  Bstr& operator=(Bstr o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Bstr() { SysFreeString(s_); }

  BSTR get() const { return s_; }
  // For out-parameters: frees what is held and gives the slot.
  BSTR* put() {
    SysFreeString(std::exchange(s_, nullptr));
    return &s_;
  }
  BSTR detach() { return std::exchange(s_, nullptr); }
  std::u16string_view view() const { return bstrView(s_); }
  std::string utf8() const { return utf8FromBstr(s_); }
  UINT length() const { return SysStringLen(s_); }

 private:
  BSTR s_ = nullptr;
};

}  // namespace ks::com
