#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nvrshared/CommandLine.h"

namespace ks {
namespace {

// A number of seconds holds a time: "inf", "nan" and a number past the
// largest double read as numbers but are none, and the refusal says what
// is wanted with both its ends in a few words, never a range of 309 digits.
TEST(CommandLineSeconds, AreFiniteNumbersFromTheLeastAndRefusedInAFewWords) {
  struct Case {
    const char* given;
    double taken;  // below 0: refused
  };
  const Case cases[] = {
      {"0.5", 0.5},  {"3000000", 3000000}, {"1e3", 1000}, {".5", 0.5},   {"5.", 5},     {"1E+2", 100},
      {"inf", -1},   {"nan", -1},          {"1e400", -1}, {"0.4", -1},   {"-1", -1},    {"soon", -1},
      {"2s", -1},    {"", -1},             {"+5", -1},    {" 5", -1},    {"0x10", -1},  {"1e", -1},
      {".", -1},     {"5e-1x", -1},
  };
  for (const Case& c : cases) {
    CLI::App app{"seconds", "test"};
    double every = -2;
    app.add_option("--every", every)->check(secondsFrom(0.5, "a number of seconds"));
    const CommandLineOutcome outcome = readCommandLine(app, {"--every", c.given});
    if (c.taken >= 0) {
      EXPECT_EQ(outcome.error, "") << c.given;
      EXPECT_EQ(every, c.taken) << c.given;
    } else {
      EXPECT_EQ(outcome.error, std::string("--every: a number of seconds from 0.5 to 1.79769e+308: ") + c.given) << c.given;
    }
  }
}

// A whole number is digits only, without a leading 0 (no octal), within
// its bounds, and is refused in a few words too, with both its ends: "0"
// of a count from 1 prints no range of 309 digits.
TEST(CommandLineWholeNumbers, AreDigitsWithinTheirBoundsAndRefusedInAFewWords) {
  const struct {
    const char* given;
    int taken;  // 0: refused
  } cases[] = {{"1", 1},  {"2147483647", 2147483647}, {"010", 0}, {"0", 0},  {"2147483648", 0},
               {"-1", 0}, {"1.5", 0},                 {"1e3", 0}, {"", 0},   {"99999999999999999999", 0}};
  for (const auto& c : cases) {
    CLI::App app{"whole", "test"};
    int n = -2;
    app.add_option("--n", n)->check(wholeNumberIn(1, 2147483647, "a whole number"));
    const CommandLineOutcome outcome = readCommandLine(app, {"--n", c.given});
    EXPECT_EQ(outcome.error, c.taken ? "" : std::string("--n: a whole number from 1 to 2147483647: ") + c.given) << c.given;
    if (c.taken) EXPECT_EQ(n, c.taken) << c.given;
  }
}

// Each end is said as the user would write it: a whole bound in its
// digits, a fraction as it is, the largest double in a few.
TEST(CommandLineNumbers, AreRefusedWithBothEndsAsWritten) {
  const struct {
    double least, most;
    const char* given;
    const char* said;
  } cases[] = {{0, 8796093022208.0, "9e12", "a number of MiB from 0 to 8796093022208: 9e12"},
               {0.25, 2.5, "0.2", "a number of MiB from 0.25 to 2.5: 0.2"},
               {1, 1.7976931348623157e308, "1e400", "a number of MiB from 1 to 1.79769e+308: 1e400"}};
  for (const auto& c : cases) {
    CLI::App app{"numbers", "test"};
    double mib = -2;
    app.add_option("--mib", mib)->check(numberIn(c.least, c.most, "a number of MiB", "MIB"));
    EXPECT_EQ(readCommandLine(app, {"--mib", c.given}).error, std::string("--mib: ") + c.said);
  }
}

}  // namespace
}  // namespace ks
