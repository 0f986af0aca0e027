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
  // A socket's every message and a connection's every turn name the source
  // the thread has already, mostly: nothing to set, nothing to put back.
  // Otherwise the key stays and "no source" is empty, so that a thread
  // going between sources reuses one entry rather than making and
  // dropping it each time.
  const log4cplus::MappedDiagnosticContextMap& now = mdc.getContext();
  const auto it = now.find(kLogSourceKey);
  static const std::string none;
  const std::string& current = it == now.end() ? none : it->second;
  if (current == source) {
    unchanged_ = true;
    return;
  }
  previous_ = current;
  mdc.put(kLogSourceKey, source);
}

LogSource::~LogSource() {
  if (unchanged_) return;
  log4cplus::getMDC().put(kLogSourceKey, previous_);
}

}  // namespace ks::win
