#include "platform/base/LogSource.h"

#include <log4cplus/mdc.h>

namespace ks::win {

std::string currentLogSource() {
  std::string source;
  log4cplus::getMDC().get(&source, kLogSourceKey);
  return source;
}

LogSource::LogSource(const std::string& source) {
  log4cplus::MDC& mdc = log4cplus::getMDC();
  hadOne_ = mdc.get(&previous_, kLogSourceKey);
  if (source.empty())
    mdc.remove(kLogSourceKey);
  else
    mdc.put(kLogSourceKey, source);
}

LogSource::~LogSource() {
  log4cplus::MDC& mdc = log4cplus::getMDC();
  if (hadOne_)
    mdc.put(kLogSourceKey, previous_);
  else
    mdc.remove(kLogSourceKey);
}

}  // namespace ks::win
