/*
 * Gives the test peer one shared logger, fetched on first use.
 */
#include "testpeer/recorder/PeerLog.h"

namespace ks::peer {

log4cplus::Logger& peerLogger() {
  static log4cplus::Logger logger = log4cplus::Logger::getInstance("Kestrin.TestPeer");
  return logger;
}

}  // namespace ks::peer
