/*
 * Formats into a private stream first, so that the escaping sees the whole finished line before it
 * reaches the output.
 */
#include "kscore/base/PrintablePatternLayout.h"

#include <sstream>

#include "kscore/base/LogText.h"

namespace ks {

void PrintablePatternLayout::formatAndAppend(log4cplus::tostream& output,
                                             const log4cplus::spi::InternalLoggingEvent& event) {
  std::ostringstream line;
  PatternLayout::formatAndAppend(line, event);
  output << printableLine(line.str());
}

}  // namespace ks
