// How the test controls write down a call they received: "Method(a, b)",
// texts as they are, numbers in decimal. Header-only; any thread.
#pragma once

#include <string>

#include "platform/com/Variant.h"

namespace ks::test {

inline std::string callArgText(com::BSTR b) { return com::utf8FromBstr(b); }
inline std::string callArgText(com::LONG v) { return std::to_string(v); }
inline std::string callArgText(double v) { return std::to_string(v); }

template <typename... A>
std::string callText(const char* method, A... args) {
  std::string text = std::string(method) + "(";
  const char* comma = "";
  ((text += comma + callArgText(args), comma = ", "), ...);
  return text + ")";
}

}  // namespace ks::test
