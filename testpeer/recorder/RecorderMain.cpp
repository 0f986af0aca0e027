/*
 * Runs the recorder from its arguments to its exit status. The options are parsed, a trial bind
 * tests the address, the clips are encoded, and only then is the server created in an apartment
 * whose loop runs on this thread. Teardown goes in the opposite direction: the server, the
 * apartment's remaining work, the apartment itself and last the thread's context.
 */
#include "testpeer/recorder/RecorderMain.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "kscore/execution/Apartment.h"
#include "kscore/base/AssertionException.h"
#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/base/ProcessContext.h"
#include "nvrshared/CommandLine.h"
#include "platform/files/PrivateFile.h"
#include "testpeer/PeerLog.h"
#include "testpeer/recorder/RecorderServer.h"

namespace ks::peer {
namespace {

// This runs in signal context, so requestStop() may only do what is async-signal-safe: no locks,
// no allocation, no logging.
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

// Why the recorder cannot listen at address:port, or empty when it can as
// far as a trial bind tells: said before the clips are encoded, in words a
// user acts on. The server's own listen still reports anything later.
std::string listenProblem(const std::string& address, int port) {
  // With port 0 the system picks a free port, so there is nothing to try.
  if (port == 0) return {};
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1) return address + " is not an IPv4 address";
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Without a socket the trial tells nothing, so it reports no problem and leaves the matter to
  // the server's listen.
  if (fd < 0) return {};
  // Without this option, connections of an earlier run lingering in TIME_WAIT could make the bind
  // fail and the port look taken.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  std::string problem;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    // Saved at once, since building the message below may change errno.
    const int error = errno;
    problem = error == EADDRINUSE ? "port " + std::to_string(port) + " is in use on " + address +
                                        ": another program listens there (choose another --port; --port 0 takes "
                                        "any free one)"
                                  : "cannot listen on " + address + ":" + std::to_string(port) + ": " +
                                        std::strerror(error);
  }
  ::close(fd);
  return problem;
}

}  // namespace

int runRecorder(const std::vector<std::string>& args) {
  const ParsedOptions options = parseRecorderOptions(args);
  if (options.help) {
    std::cout << recorderUsage();
    return 0;
  }
  if (!options.error.empty()) {
    return reportUsageError("zur-recorder", options.error);
  }
  installSignals();
  const RecorderConfig& config = options.config;
  if (const std::string problem = listenProblem(config.address, config.port); !problem.empty()) {
    std::cerr << "zur-recorder: " << problem << "\n";
    return 1;
  }
  int status = 0;
  try {
    // One entry per configured channel, in the same order; the whole list is then moved into the
    // server.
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
      // The port is asked of the server, because with --port 0 the number is not known before it
      // listens. If the file cannot be written, that is logged and the recorder runs on.
      if (!config.portFile.empty()) {
        // Written whole and moved into place, so a reader never sees half a
        // number, and never through a link at the name.
        const std::string port = std::to_string(server->port()) + "\n";
        std::string why;
        if (!win::writePrivateFile(
                config.portFile, [&](std::FILE* f) { return std::fputs(port.c_str(), f) >= 0; }, why))
          LOG4CPLUS_ERROR(peerLogger(), "cannot write the port file " << config.portFile << ": " << why);
      }
      ap->run();
      // The server has to go while its apartment still exists. runUntilIdle() then works off what
      // is still queued there before the apartment is destroyed.
      server.reset();
    }
    ap->runUntilIdle();
    ap.reset();
    LOG4CPLUS_INFO(peerLogger(), "zur-recorder: stopped");
  } catch (const AssertionException& e) {
    // Only an AssertionException becomes a message and status 1; other exceptions pass on to the
    // caller.
    std::cerr << "zur-recorder: " << assertionText(e) << "\n";
    status = 1;
  }
  // Reached after a failure too, and by then unwinding has already destroyed the server and the
  // apartment.
  dropCurrentThreadContext();
  return status;
}

}  // namespace ks::peer
