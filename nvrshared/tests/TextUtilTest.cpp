/*
 * Compares the text functions with known results: fixed SHA-1 hashes, the layout of new UUIDs,
 * Base64 samples and a table of prefixes. UUIDs are random, so they are checked by form, by
 * differing from each other and by surviving a parse and format round trip.
 */
#include <gtest/gtest.h>

#include <string>

#include "nvrshared/TextUtil.h"
#include "platform/crypto/Crypto.h"

namespace ks {
namespace {

// Expected values from `printf '%s' TEXT | openssl dgst -sha1 -binary | base64`.
TEST(TextUtil, PasswordHashIsBase64OfTheSha1OfTheUtf8Bytes) {
  // The text is a std::string so that one case can hold a NUL. The literal before "123" is split
  // because a hex escape would otherwise swallow the digits after it.
  const struct {
    std::string text;
    const char* hash;
  } cases[] = {
      {"", "2jmj7l5rSw0yVb/vlWAYkK/YBwk="},
      {"abc", "qZk+NkcGgWq6PiVxeFDCbJzQ2J0="},
      {"password", "W6fj7Bn6Zy0XqzBWpTtzM59bl3z="},
      {"p\xC3\xA4ssw\xC3\xB6rd", "9Rfd8dMqES/xrVXGbRsSyzjn6Pc="},
      {"\xE5\xAF\x86\xE7\xA2\xBC" "123", "oyplFvCJGT9BmCUaE64Y2z43hnA="},
      {"The quick brown fox jumps over the lazy dog", "L9ThxnotKPzthJ7hu3bnORuT6xI="},
      // Only the bytes before the first NUL count.
      {std::string("ab\0cd", 5), "2iNhTgJGmg18e9G9q1ycR0sZBNw="},
  };
  for (const auto& c : cases) {
    const std::string h = makeSHA1Hash(c.text);
    EXPECT_EQ(h, c.hash) << c.text;
    EXPECT_EQ(h.size(), 28u);
  }
}

TEST(TextUtil, UuidTextsAreNewLowerCaseAndParseBack) {
  const std::string a = createUuidString();
  const std::string b = createUuidString();
  EXPECT_NE(a, b);
  for (const std::string& u : {a, b}) {
    ASSERT_EQ(u.size(), 36u) << u;
    for (std::size_t i = 0; i < u.size(); ++i) {
      if (i == 8 || i == 13 || i == 18 || i == 23)
        EXPECT_EQ(u[i], '-') << u;
      else
        EXPECT_TRUE((u[i] >= '0' && u[i] <= '9') || (u[i] >= 'a' && u[i] <= 'f')) << u;
    }
    // The version digit opens the third group: 8 + 1 + 4 + 1 characters come before it, hence
    // index 14.
    EXPECT_EQ(u[14], '4') << "a random (version 4) UUID";
    crypto::Uuid parsed;
    ASSERT_TRUE(crypto::parseUuid(u, &parsed));
    EXPECT_EQ(crypto::formatUuid(parsed), u);
  }
}

TEST(TextUtil, Base64AndPrefixes) {
  EXPECT_EQ(base64Encode("abc"), "YWJj");
  EXPECT_EQ(base64Encode("a"), "YQ==");
  EXPECT_EQ(base64Encode(""), "");
  // 100 bytes encode to 136 characters, longer than the 64 or 76 at which line-wrapping encoders
  // break.
  EXPECT_EQ(base64Encode(std::string(100, '\xff')).find('\n'), std::string::npos);

  const struct {
    const char* text;
    const char* prefix;
    bool match;
    const char* rest;
  } cases[] = {
      {"dev.name", "dev.", true, "name"},
      {"dev.", "dev.", true, ""},
      {"dev", "dev.", false, "(unchanged)"},
      {"Dev.x", "dev.", false, "(unchanged)"},
      {"x", "", true, "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(startsWith(c.text, c.prefix), c.match) << c.text;
    // A marker that no match produces, so a failed match that wrote to the output would show.
    std::string rest = "(unchanged)";
    EXPECT_EQ(stripPrefix(c.text, c.prefix, rest), c.match) << c.text;
    EXPECT_EQ(rest, c.rest) << c.text;
  }
}

}  // namespace
}  // namespace ks
