// A siege of the control's server: the server (tavrel) started on its own,
// the demo recorder beside it, another client (tavrel-cli) that logs in to
// the recorder through the server and keeps calling and getting events,
// and attackers (Attacks.h) that hit the server by kind for a while. It
// asserts what must hold whatever a client does: the server lives; its
// memory stays under the total its clients may make it hold plus what it
// held at the start; the other client is answered and gets its events; its
// log grows within its budget and keeps its first line; once the siege
// leaves, its memory goes back and it ends when idle. The short run of the
// tests and the long run of the benchmark are this one harness. Run from
// one thread; it sets the process's environment for the programs it starts.
#pragma once

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/siege/Attacks.h"

namespace ks::siege {

struct SiegeOptions {
  std::vector<Attack> attacks;
  std::chrono::seconds seconds{15};
  // How long the other client calls an idle server first, for the
  // baseline of its answers and of the log.
  std::chrono::seconds baseline{2};
  // Attackers at once, for each attack.
  int attackers = 6;
  // Settings given to the server (and read by the attackers): environment
  // variables and their values.
  std::map<std::string, std::string> settings;
  // The most the server's clients together may make it hold, in bytes: its
  // memory must stay under this plus what it held at the start.
  std::uint64_t serverTotalBytes = 0;
  // Verdicts (by name, see Verdict) reported but not failed: what awaits a
  // mend elsewhere.
  std::set<std::string> awaiting;
  // A folder for the run's files; kept when set, a fresh one removed after
  // the run otherwise.
  std::string folder;
};

struct Verdict {
  // "lives", "memory", "answers", "events", "log", "memory-back",
  // "idles-out".
  std::string name;
  bool held = false;
  std::string said;
};

struct SiegeFigures {
  double startMiB = 0, peakMiB = 0, boundMiB = 0, afterMiB = 0;
  // The other client's slowest answer with the server idle, and under the
  // siege.
  double idleSlowestMs = 0, slowestMs = 0, answerBoundMs = 0;
  std::uint64_t answers = 0, otherEvents = 0;
  double seconds = 0, serverCpuSeconds = 0;
  double logBytesPerSecond = 0, logLinesPerSecond = 0, idleLogBytesPerSecond = 0;
  std::string findings;
  std::vector<Verdict> verdicts;
  // The server's own words when it went.
  std::string serverEnd;

  bool held(const std::set<std::string>& awaiting) const;
  // Every figure and verdict, one a line.
  std::string report(const std::set<std::string>& awaiting) const;
};

SiegeFigures runSiege(const SiegeOptions& options);

// A program built beside this one's folder ("tools/tavrel"), found from a
// program in tools/ or in bench/.
std::string programBeside(const std::string& relative);

}  // namespace ks::siege
