// A log4cplus pattern layout whose every line stays one line of printable
// text under kLogLineLimit bytes (LogText.h): a peer's or a page's text that
// missed its escaping or its cut cannot forge a line of its own or a
// terminal sequence, nor bury the log, whatever call site logged it. Owned
// by its appender and called under that appender's lock; any thread.
#pragma once

#include <log4cplus/layout.h>

#include <sstream>

namespace ks {

class PrintablePatternLayout final : public log4cplus::PatternLayout {
 public:
  using PatternLayout::PatternLayout;
  void formatAndAppend(log4cplus::tostream& output, const log4cplus::spi::InternalLoggingEvent& event) override;

 private:
  // Kept from line to line: a stream is costly to make.
  std::ostringstream line_;
};

}  // namespace ks
