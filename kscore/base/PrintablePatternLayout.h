// A log4cplus pattern layout whose every line stays one line of printable
// text: a peer's or a page's text that missed its escaping cannot forge a
// line of its own or a terminal sequence. Owned by its appender and called
// under that appender's lock; any thread.
#pragma once

#include <log4cplus/layout.h>

namespace ks {

class PrintablePatternLayout final : public log4cplus::PatternLayout {
 public:
  using PatternLayout::PatternLayout;
  void formatAndAppend(log4cplus::tostream& output, const log4cplus::spi::InternalLoggingEvent& event) override;
};

}  // namespace ks
