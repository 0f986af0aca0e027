// zur-demo-client: the demo's client of a recorder (see `zur-demo-client --help`).
#include <log4cplus/initializer.h>

#include <iostream>

#include "testpeer/client/DemoClient.h"
#include "testpeer/PeerLog.h"

int main(int argc, char** argv) {
  log4cplus::Initializer initializer;
  ks::peer::logToConsole(log4cplus::WARN_LOG_LEVEL);
  return ks::peer::runDemoClient(std::vector<std::string>(argv + 1, argv + argc), std::cout);
}
