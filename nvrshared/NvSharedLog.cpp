/*
 * Looks the shared logger up on the first call and keeps it.
 */
#include "nvrshared/NvSharedLog.h"

namespace ks {

log4cplus::Logger& nvSharedLogger() {
  static log4cplus::Logger logger = log4cplus::Logger::getInstance("Kestrin.NvShared");
  return logger;
}

}  // namespace ks
