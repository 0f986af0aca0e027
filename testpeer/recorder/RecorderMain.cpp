#include "testpeer/recorder/RecorderMain.h"

#include <csignal>
#include <fstream>
#include <iostream>

#include "kscore/execution/Apartment.h"
#include "kscore/base/AssertionException.h"
#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/base/ProcessContext.h"
#include "testpeer/PeerLog.h"
#include "testpeer/recorder/RecorderServer.h"

namespace ks::peer {
namespace {

extern "C" void onStopSignal(int) { RecorderServer::requestStop(); }

void installSignals() {
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A client that vanishes must cost its connection, not the process.
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int runRecorder(const std::vector<std::string>& args) {
  const ParsedOptions options = parseRecorderOptions(args);
  if (options.help) {
    std::cout << recorderUsage();
    return 0;
  }
  if (!options.error.empty()) {
    std::cerr << "zur-recorder: " << options.error << "\n(--help lists the options)\n";
    return 2;
  }
  installSignals();
  const RecorderConfig& config = options.config;
  int status = 0;
  try {
    std::vector<ChannelClips> clips;
    for (const ChannelSpec& spec : config.channels) {
      LOG4CPLUS_INFO(peerLogger(), "encoding channel " << spec.number << ": " << spec.video << " " << spec.width
                                                       << "x" << spec.height << " " << spec.fps << " fps"
                                                       << (spec.audio.empty() ? "" : ", audio " + spec.audio));
      clips.push_back(makeChannelClips(spec));
    }
    auto apConfig = newApartmentConfigRec();
    apConfig->Name = "Recorder";
    std::unique_ptr<Apartment> ap = createApartment(std::move(apConfig));
    {
      auto server = std::make_unique<RecorderServer>(config, std::move(clips));
      if (!config.portFile.empty()) {
        // Written whole, then moved into place, so a reader never sees half a number.
        const std::string temp = config.portFile + ".tmp";
        std::ofstream(temp) << server->port() << "\n";
        std::rename(temp.c_str(), config.portFile.c_str());
      }
      ap->run();
      server.reset();
    }
    ap->runUntilIdle();
    ap.reset();
    LOG4CPLUS_INFO(peerLogger(), "zur-recorder: stopped");
  } catch (const AssertionException& e) {
    std::cerr << "zur-recorder: " << assertionText(e) << "\n";
    status = 1;
  }
  dropCurrentThreadContext();
  return status;
}

}  // namespace ks::peer
