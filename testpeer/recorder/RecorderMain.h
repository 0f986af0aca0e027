// The whole zur-recorder program, callable with its arguments: parse them,
// encode the clips, serve on an apartment of the calling thread until
// SIGINT or SIGTERM (or RecorderServer::requestStop), then close every
// connection and the listener. Returns the exit status.
#pragma once

#include <string>
#include <vector>

namespace ks::peer {

int runRecorder(const std::vector<std::string>& args);

}  // namespace ks::peer
