/*
 * The logger is looked up on the first call and then reused.
 */
#include "rerevuver/base/RerEvuverLog.h"

namespace ks {

log4cplus::Logger& rerevuverLogger() {
  static log4cplus::Logger logger = log4cplus::Logger::getInstance("Kestrin.RerEvuver");
  return logger;
}

}  // namespace ks
