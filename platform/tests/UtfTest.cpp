#include <gtest/gtest.h>

#include <string>

#include "platform/text/Utf.h"

namespace ks::win {
namespace {

TEST(Utf, ValidTextConvertsBothWays) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"", u""},
      {"plain ascii longer than eight bytes", u"plain ascii longer than eight bytes"},
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // a surrogate pair in UTF-16
      // A non-ASCII character right after a full fast-path block and inside one.
      {"12345678\xC3\xA9" "abcdefg\xE2\x82\xAC" "z", u"12345678\u00E9abcdefg\u20ACz"},
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", u"\uFFFF\U0010FFFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(Utf, EveryScalarValueSurvivesTheRoundTrip) {
  std::u16string all;
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp < 0x10000) {
      all += static_cast<char16_t>(cp);
    } else {
      all += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      all += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  const std::string utf8 = utf16ToUtf8(all);
  // 127 one-byte, 1920 two-byte, 61440 three-byte and 1048576 four-byte characters.
  EXPECT_EQ(utf8.size(), 127u + 1920u * 2 + 61440u * 3 + 1048576u * 4);
  EXPECT_EQ(utf8ToUtf16(utf8), all);
}

TEST(Utf, TextEndsAtTheFirstZero) {
  EXPECT_EQ(utf8ToUtf16(std::string("ab\0cd", 5)), u"ab");
  EXPECT_EQ(utf16ToUtf8(std::u16string(u"ab\0cd", 5)), "ab");
  EXPECT_EQ(utf8ToUtf16(std::string("\0x", 2)), u"");
  // A zero after a long ASCII run is still found.
  EXPECT_EQ(utf8ToUtf16(std::string("0123456789\0abcdefgh", 19)), u"0123456789");
}

TEST(Utf, MalformedUtf8BecomesReplacementCharacters) {
  const char16_t R = kReplacementChar;
  struct Case {
    std::string in;
    std::u16string out;
  };
  const Case cases[] = {
      {"\x80", {R}},                                   // stray continuation byte
      {"a\xC3", {u'a', R}},                            // truncated at the end
      {"\xE2\x82" "A", {R, u'A'}},                     // broken sequence: the breaking byte is kept
      {"\xF0\x9F\x98", {R}},                           // one replacement for the whole stub
      {"\xC0\xAF", {R, R}},                            // overlong
      {"\xE0\x80\x80", {R, R, R}},                     // overlong three-byte form
      {"\xED\xA0\x80", {R, R, R}},                     // an encoded surrogate
      {"\xF4\x90\x80\x80", {R, R, R, R}},              // above U+10FFFF
      {"\xFF\xFE", {R, R}},
      {"ok\xC3\xA9\x80" "ok", {u'o', u'k', 0xE9, R, u'o', u'k'}},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8ToUtf16(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Utf, LoneSurrogatesBecomeReplacementCharacters) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::u16string in;
    std::string out;
  };
  const Case cases[] = {
      {{0xD800}, R},
      {{0xDC00, u'a'}, R + "a"},
      {{0xD800, 0xD800, 0xDC00}, R + "\xF0\x90\x80\x80"},  // the second high surrogate pairs
      {{0xDC00, 0xD800}, R + R},                           // pair in the wrong order
      {{u'a', u'b', u'c', u'd', 0xDBFF}, "abcd" + R},
  };
  for (const Case& c : cases) EXPECT_EQ(utf16ToUtf8(c.in), c.out);
}

// A character is what the text's reader counts: a surrogate pair is one,
// a surrogate alone is one too, and a zero unit counts like any other.
TEST(Utf, CodePointsCountEachPairOnceAndEachLoneSurrogate) {
  struct Case {
    std::u16string in;
    std::size_t count;
  };
  const Case cases[] = {
      {u"", 0},
      {u"abc", 3},
      {{0xD83D, 0xDE00, 0xD83D, 0xDE00}, 2},
      {{0xD800, 0xD800, 0xDC00}, 2},
      {{0xDC00, 0xD800}, 2},
      {{u'a', 0, u'b'}, 3},
      {{u'a', 0xDBFF}, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(codePointCount(c.in), c.count) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace ks::win
