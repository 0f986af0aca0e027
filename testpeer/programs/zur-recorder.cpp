// zur-recorder: the demo recorder (see `zur-recorder --help`).
#include <log4cplus/initializer.h>

#include "testpeer/PeerLog.h"
#include "testpeer/recorder/RecorderMain.h"

int main(int argc, char** argv) {
  log4cplus::Initializer initializer;
  ks::peer::logToConsole(log4cplus::INFO_LOG_LEVEL);
  return ks::peer::runRecorder(std::vector<std::string>(argv + 1, argv + argc));
}
