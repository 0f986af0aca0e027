// What a demo recorder serves and how it misbehaves on purpose: made from the
// command line (`parseRecorderOptions`), read-only once the recorder runs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "controlcenter/RecorderPort.h"
#include "testpeer/clips/Clip.h"
#include "testpeer/recorder/HostileAnswer.h"

namespace ks::peer {

// Misbehaviour switches. Times count from each connection's login, in seconds.
struct FaultPlan {
  std::optional<std::string> rejectLogin;  // every socket login gets 401 with this reason
  std::optional<double> dropAfter;         // the connection is closed
  std::optional<double> silentAfter;       // nothing more is sent, keep-alives included
  std::optional<double> malformedAfter;    // a broken element is sent
  std::optional<double> badTildeAfter;     // an undefined tilde escape is sent
  std::optional<double> vanishAfter;       // a media connection is cut in the middle of a picture
  int videoLossChannel = 0;                // 0: none; the channel sends a video-loss marker...
  double videoLossAfter = 0;               // ...this long after its stream started, then no pictures
  HostileAnswer hostile = HostileAnswer::kNone;
  int hostileChannel = 0;    // the channel of a media answer; 0: the last
  double hostileAfter = 1;   // seconds after a stream started or the user logged in
};

// The history keeps its stored events and the newest this many pushed.
inline constexpr int kKeptEvents = 200;

struct RecorderConfig {
  std::string address = "127.0.0.1";
  int port = kRecorderPort;  // 0: any free port
  std::string user;
  std::string password;
  std::vector<ChannelSpec> channels;
  int maxConnections = 32;
  double eventInterval = 2;  // seconds between pushed events; 0: none
  // Events already in the history at the start, as on a recorder that has
  // run a while: a query finds them however soon or late it comes.
  int storedEvents = 0;
  std::string transcriptPath;
  std::string portFile;
  FaultPlan faults;
};

struct ParsedOptions {
  RecorderConfig config;
  bool help = false;
  std::string error;  // set when the command line cannot be used
};

// Unset user and password come from the settings RecorderUser and
// RecorderPassword.
ParsedOptions parseRecorderOptions(const std::vector<std::string>& args);
std::string recorderUsage();

}  // namespace ks::peer
