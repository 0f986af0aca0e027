/*
 * Creates the logger on first call, thread-safely, and shares it afterwards.
 */
#include "cvcore/base/CvCoreLog.h"

namespace ks {

log4cplus::Logger& winToolkitLogger() {
  static log4cplus::Logger logger = log4cplus::Logger::getInstance("Kestrin.WinToolkit");
  return logger;
}

}  // namespace ks
