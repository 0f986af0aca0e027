/*
 * Looks up each logger on its first call and returns that same object afterwards.
 */
#include "kscore/logging/KsLog.h"

namespace ks {

log4cplus::Logger& coreLogger() {
  // C++ runs this initialization once, even when threads race here.
  static log4cplus::Logger logger = log4cplus::Logger::getInstance("Kestrin.Qcf.KsCore");
  return logger;
}

log4cplus::Logger& loaderLogger() {
  static log4cplus::Logger logger = log4cplus::Logger::getInstance("Kestrin.Qcf.Loader");
  return logger;
}

}  // namespace ks
