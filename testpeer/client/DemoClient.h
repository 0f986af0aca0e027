// The demo's client: logs in on a recorder's control connection, opens live
// media on every channel, and once a second prints one line per channel
// (codec, samples and bytes received, pictures a second, the events that
// arrived for it). Ends after the given time or on SIGINT or SIGTERM; the
// exit status is 0 when every channel delivered pictures. A recorder it
// cannot reach before it ever logged in ends the run at once, said on
// standard error, with status 1.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace ks::peer {

int runDemoClient(const std::vector<std::string>& args, std::ostream& out);

}  // namespace ks::peer
