#include "Dastrel/base/DastrelLog.h"

namespace ks {

log4cplus::Logger& dastrelLogger() {
  static log4cplus::Logger logger = log4cplus::Logger::getInstance("Kestrin.Dastrel");
  return logger;
}

}  // namespace ks
