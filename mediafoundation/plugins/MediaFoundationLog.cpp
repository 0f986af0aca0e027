/*
 * Creates the logger on the first call and returns that same object afterwards.
 */
#include "mediafoundation/plugins/MediaFoundationLog.h"

namespace ks {

log4cplus::Logger& mediaFoundationLogger() {
  static log4cplus::Logger logger = log4cplus::Logger::getInstance("Kestrin.MediaFoundation");
  return logger;
}

}  // namespace ks
