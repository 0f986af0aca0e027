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
  const log4cplus::MappedDiagnosticContextMap& now = mdc.getContext();
  const auto it = now.find(kLogSourceKey);
  if (it == now.end() ? source.empty() : it->second == source) {
    unchanged_ = true;
    return;
  }
  hadOne_ = it != now.end();
  if (hadOne_) previous_ = it->second;
  if (source.empty())
    mdc.remove(kLogSourceKey);
  else
    mdc.put(kLogSourceKey, source);
}

LogSource::~LogSource() {
  if (unchanged_) return;
  log4cplus::MDC& mdc = log4cplus::getMDC();
  if (hadOne_)
    mdc.put(kLogSourceKey, previous_);
  else
    mdc.remove(kLogSourceKey);
}

}  // namespace ks::win
