// Whatever a call site put in a message, the layout writes one line of
// printable text under kLogLineLimit bytes: a page's megabytes show as their
// start and their end, the bytes between counted, and the words after them
// (the end of the sentence, a count of lines left out) stay.
#include "kscore/logging/PrintablePatternLayout.h"

#include <gtest/gtest.h>
#include <log4cplus/spi/loggingevent.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "kscore/logging/LogText.h"

namespace ks {
namespace {

// Whether `text` splits no character of UTF-8.
bool wholeCharacters(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

TEST(PrintablePatternLayout, AMessageOfMegabytesIsCutUnder64KiBAndStaysOnePrintableLine) {
  std::string accents;
  for (int i = 0; i < (3 << 19); ++i) accents += "\xC3\xA9";
  const struct {
    const char* what;
    std::string host;
  } cases[] = {
      {"letters", std::string(3 << 20, 'h')},
      {"control characters", std::string(3 << 20, '\x1b')},
      {"characters of two bytes", "a" + accents},
  };
  PrintablePatternLayout layout("%D{%Y-%m-%d %X.%q} %-5p [%t] %c %m%n");
  for (const auto& c : cases) {
    const std::string end = "\nERROR forged is not an IPv4 address (12 similar lines left out)";
    std::ostringstream out;
    layout.formatAndAppend(out, log4cplus::spi::InternalLoggingEvent("Kestrin.Dastrel", log4cplus::WARN_LOG_LEVEL,
                                                                     "OpenControl(): RemoteHost " + c.host + end,
                                                                     nullptr, 0));
    const std::string line = out.str();
    EXPECT_LE(line.size(), kLogLineLimit) << c.what;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << c.what;
    EXPECT_TRUE(std::all_of(line.begin(), line.end() - 1,
                            [](char ch) { return static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F; }))
        << c.what;
    EXPECT_TRUE(wholeCharacters(line)) << c.what;
    EXPECT_NE(line.find(" WARN  [") , std::string::npos) << c.what;
    EXPECT_NE(line.find("Kestrin.Dastrel OpenControl(): RemoteHost "), std::string::npos) << c.what;
    EXPECT_NE(line.find(" bytes cut] ..."), std::string::npos) << c.what;
    EXPECT_TRUE(line.ends_with("\\nERROR forged is not an IPv4 address (12 similar lines left out)\n")) << c.what;
  }
}

}  // namespace
}  // namespace ks
