// Small text functions: the form in which a user's password goes to the
// recorder, identifier texts for cookies, Base64 and prefix tests. All are
// reentrant, keep no state and may be called from any thread.
#pragma once

#include <string>
#include <string_view>

namespace ks {

// Base64 of the SHA-1 digest of the text's bytes up to its first NUL: 28
// characters. "" (with a WARN naming the failed step) when hashing fails.
std::string makeSHA1Hash(std::string_view text);

// A new random UUID: 36 lower-case characters in groups of 8, 4, 4, 4 and 12
// joined by "-". "" when no random bytes can be had.
std::string createUuidString();

// Standard Base64 with "=" padding and no line breaks.
std::string base64Encode(std::string_view bytes);

// Byte-wise and case-sensitive; an empty prefix always matches.
bool startsWith(std::string_view text, std::string_view prefix);
// True with `rest` the text after the prefix; false with `rest` untouched.
bool stripPrefix(std::string_view text, std::string_view prefix, std::string& rest);

}  // namespace ks
