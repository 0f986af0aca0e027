/*
 * Gives the media player code one logger, looked up on the first call and kept.
 */
#include "mediaplayer/common/MediaPlayerLog.h"

namespace ks {

log4cplus::Logger& mediaPlayerLogger() {
  static log4cplus::Logger logger = log4cplus::Logger::getInstance("Kestrin.MediaPlayer");
  return logger;
}

}  // namespace ks
