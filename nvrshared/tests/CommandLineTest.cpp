#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nvrshared/CommandLine.h"

namespace ks {
namespace {

// A number of seconds holds a time: "inf", "nan" and a number past the
// largest double read as numbers but are none, and the refusal says what
// is wanted in a few words, never a range of 309 digits.
TEST(CommandLineSeconds, AreFiniteNumbersFromTheLeastAndRefusedInAFewWords) {
  struct Case {
    const char* given;
    double taken;  // below 0: refused
  };
  const Case cases[] = {
      {"0.5", 0.5}, {"3000000", 3000000}, {"1e3", 1000}, {"inf", -1}, {"nan", -1},
      {"1e400", -1}, {"0.4", -1}, {"-1", -1},  {"soon", -1}, {"2s", -1},     {"", -1},
  };
  for (const Case& c : cases) {
    CLI::App app{"seconds", "test"};
    double every = -2;
    app.add_option("--every", every)->check(secondsFrom(0.5, "a number of seconds from 0.5"));
    const CommandLineOutcome outcome = readCommandLine(app, {"--every", c.given});
    if (c.taken >= 0) {
      EXPECT_EQ(outcome.error, "") << c.given;
      EXPECT_EQ(every, c.taken) << c.given;
    } else {
      EXPECT_EQ(outcome.error, std::string("--every: a number of seconds from 0.5: ") + c.given) << c.given;
    }
  }
}

}  // namespace
}  // namespace ks
