/*
 * Checks how TokenFilter replaces ${name} and @{name}, and also tests the UTF-8 and UTF-16
 * converter and replaceAll. The filter collects a name and asks a site object for its value;
 * MapSite answers from a map and notes each question, which shows their order and number. A token
 * left without a value is written back, and one still open at the end of the text raises.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kscore/base/AssertionException.h"
#include "kscore/base/UConvContext.h"
#include "kscore/conversation/TokenFilter.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

using test::kError;
const char* const kNotClosed =
    R"(tokenStack.size()==0 && "Syntax error: variable replacement ${xyz} is not closed.")";

class MapSite : public TokenFilterSite {
 public:
  std::map<std::pair<char, std::string>, std::string> values{
      {{'$', "a"}, "1"}, {{'$', "b"}, "2"}, {{'$', "ab2"}, "3"}, {{'@', "v"}, "9"}};
  std::vector<std::string> asked;

  void resolve(TokenRef& t) override {
    asked.push_back(std::string(1, t.introducer) + t.name);
    auto it = values.find({t.introducer, t.name});
    // An unknown name leaves t.value as it came, and the filter then writes the token back.
    if (it != values.end()) t.value = it->second;
  }
};

TEST(TokenFilter, ReplacesKnownTokensAndKeepsTheRestAsWritten) {
  struct Case {
    std::string in, out;
  };
  // In ${a${b}} the inner token gives 2, so the outer name is a2; that is unknown and comes back
  // as ${a2}. The last output is split into two literals because \01 in one would be read as a
  // single octal escape.
  const Case cases[] = {
      {"x${a}y", "x1y"},
      {"${a}${b}", "12"},
      {"@{v}", "9"},
      {"${v}", "${v}"},  // v is known for @ only
      {"${a${b}}", "${a2}"},
      {"${ab${b}}", "3"},
      {"$$", "$"},
      {"@@{a}", "@{a}"},
      {"a$b", "a$b"},
      {"a@b", "a@b"},
      {"$@{v}", "$@{v}"},  // the other introducer right after one is plain text
      {"}", "}"},
      {"a}b", "a}b"},
      {"{a}", "{a}"},
      {"${}", "${}"},
      {"", ""},
      {std::string("z\0${a}\0", 7), std::string("z\0" "1\0", 4)},  // zero bytes are ordinary
  };
  for (const Case& c : cases) {
    MapSite site;
    EXPECT_EQ(newTokenFilter(site)->filter(c.in), c.out) << c.in;
  }
}

TEST(TokenFilter, InnerTokensAreResolvedFirstAndEmptyNamesAreAsked) {
  MapSite site;
  auto f = newTokenFilter(site);
  f->filter("${ab${b}}");
  EXPECT_EQ(site.asked, (std::vector<std::string>{"$b", "$ab2"}));
  site.asked.clear();
  f->filter("${}");
  EXPECT_EQ(site.asked, (std::vector<std::string>{"$"}));
}

TEST(TokenFilter, InsertedValuesAreNotScannedAgain) {
  MapSite site;
  // The value holds a token, a doubled introducer and a closing brace, and a second scan would
  // change it.
  site.values[{'$', "a"}] = "${b}@@}";
  EXPECT_EQ(newTokenFilter(site)->filter("<${a}>"), "<${b}@@}>");
  EXPECT_EQ(site.asked, (std::vector<std::string>{"$a"}));
}

TEST(TokenFilter, OpenTokenAtTheEndLogsWhatWasCollectedAndRaises) {
  struct Case {
    std::string in, logged;
  };
  // The text logged is that of the innermost open token: bc for x${a${bc, and nothing for a lone $
  // at the end.
  const Case cases[] = {
      {"${a", "a"},
      {"abc$", ""},
      {"x${a${bc", "bc"},
  };
  for (const Case& c : cases) {
    MapSite site;
    // The filter is used again after the raise. With a level left open, the first brace of a}${b}
    // would close it instead of being plain text.
    auto f = newTokenFilter(site);
    test::LogCapture logs;
    try {
      f->filter(c.in);
      ADD_FAILURE() << c.in;
    } catch (const AssertionException& e) {
      EXPECT_EQ(e.info().text, kNotClosed);
      EXPECT_EQ(e.info().source, "KsCore");
    }
    const auto events = logs.events();
    ASSERT_EQ(events.size(), 1u) << c.in;
    EXPECT_EQ(events[0].logger, "Kestrin.Qcf.Loader");
    EXPECT_EQ(events[0].level, kError);
    EXPECT_EQ(events[0].message, std::string(kNotClosed) + ": " + c.logged);
    // Open levels of the failed call do not reach the next one.
    EXPECT_EQ(f->filter("a}${b}"), "a}2") << c.in;
  }
}

TEST(TokenFilter, SiteExceptionsPassThrough) {
  struct ThrowingSite : TokenFilterSite {
    void resolve(TokenRef&) override { throw std::runtime_error("site"); }
  } site;
  EXPECT_THROW(newTokenFilter(site)->filter("${a}"), std::runtime_error);
}

TEST(UConvContext, CutsAtZeroAndRoundTrips) {
  auto conv = newUConvContext("big5");
  EXPECT_EQ(conv->toUtf8(std::u16string(u"ab\0cd", 5)), "ab");
  EXPECT_EQ(conv->fromUtf8(std::string("ab\0cd", 5)), u"ab");
  // The last character takes four bytes in UTF-8 and two units in UTF-16. Big5 has no code for it,
  // yet it must survive.
  const std::string text = "Kan\xC3\xA4l 3 \xE5\x8F\xB0\xE5\x8C\x97 \xF0\x9F\x93\xB9";
  EXPECT_EQ(conv->toUtf8(conv->fromUtf8(text)), text);
}

TEST(ReplaceAll, ReplacesEveryOccurrenceAndAlwaysEnds) {
  struct Case {
    std::string text, pattern, replacement, out;
  };
  // The search goes on behind the inserted text; with a replaced by aa, looking inside it again
  // would never end.
  const Case cases[] = {
      {"{port}:{port}", "{port}", "80", "80:80"},
      {"ticket={ticket}", "{ticket}", "", "ticket="},
      {"{p}{p}", "{p}", "1", "11"},
      {"none here", "{p}", "1", "none here"},
      {"abc", "", "x", "abc"},           // empty pattern: nothing to find
      {"a-a", "a", "aa", "aa-aa"},       // replacement contains the pattern
      {"{x}", "{x}", "<{x}>", "<{x}>"},
  };
  // Each case is copied because replaceAll changes its first argument in place and returns a
  // reference to it.
  for (Case c : cases) {
    std::string& result = replaceAll(c.text, c.pattern, c.replacement);
    EXPECT_EQ(&result, &c.text);
    EXPECT_EQ(c.text, c.out) << c.pattern;
  }
}

}  // namespace
}  // namespace ks
