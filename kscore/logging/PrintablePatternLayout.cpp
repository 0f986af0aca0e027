/*
 * Lays each event out in a reused stream first, so that the finished line can be checked and goes
 * through printableLine only when printableAsIs refuses it.
 */
#include "kscore/logging/PrintablePatternLayout.h"

#include "kscore/logging/LogText.h"

namespace ks {

void PrintablePatternLayout::formatAndAppend(log4cplus::tostream& output,
                                             const log4cplus::spi::InternalLoggingEvent& event) {
  line_.str({});
  PatternLayout::formatAndAppend(line_, event);
  const std::string_view line = line_.view();
  if (printableAsIs(line))
    output.write(line.data(), static_cast<std::streamsize>(line.size()));
  else
    output << printableLine(line);
}

}  // namespace ks
