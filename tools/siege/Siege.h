// A siege of the control's server: the server (tavrel) started on its own,
// the demo recorder beside it, another client (tavrel-cli) that logs in to
// the recorder through the server and keeps getting events, a second one
// that keeps calling,
// and attackers (Attacks.h) that hit the server by kind for a while. It
// asserts what must hold whatever a client does: the server lives; its
// memory stays under the total its clients may make it hold plus what it
// held at the start; a second client that only asks is answered, and the
// other client gets its events, the attack going on until it has; its
// log grows within its budget and keeps its first line; once the siege
// leaves, its memory goes back and it ends when idle. Attacks come in
// rounds, one after another on one server, each judged on its own, so that
// one start serves every kind. The short run of the tests and the long run
// of the benchmark are this one harness. Run from one thread; it sets the
// process's environment for the programs it starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/siege/Attacks.h"

namespace ks::siege {

// Attacks made at once, for a while.
struct Round {
  std::vector<Attack> attacks;
  // At least; longer when the other client's answers may take longer (see
  // SiegeFigures::answerBoundMs), so that a client kept waiting for as long
  // as an attack lasts is seen.
  std::chrono::seconds seconds{5};
  // "arguments", "advise+connections": what its verdicts are named after.
  std::string name() const;
};

struct SiegeOptions {
  // One after another on the same server, each judged on its own; a server
  // that went in one is started again for the next.
  std::vector<Round> rounds;
  // The asking client's calls to the idle server first, for the baseline of
  // its answers and of the log.
  int baselineCalls = 20;
  // Attackers at once, for each attack (at least as many as it has parts:
  // attackersFor).
  int attackers = 6;
  // The media answers of the recorders the players and consoles attack
  // (mediaAnswers); empty: every one.
  std::vector<std::string> answers;
  // Settings given to the server (and read by the attackers): environment
  // variables and their values.
  std::map<std::string, std::string> settings;
  // The most the server's clients together may make it hold, in bytes,
  // given to it as its setting (ComServerBytes; 0: the setting's default,
  // and --set may say otherwise): its memory must stay under this plus what
  // it held as a round began.
  std::uint64_t serverTotalBytes = 0;
  // Verdicts (by name, see Verdict) reported but not failed: what awaits a
  // mend elsewhere.
  std::set<std::string> awaiting;
  // A folder for the run's files; kept when set, a fresh one removed after
  // the run otherwise.
  std::string folder;
  // Told each line of the report as soon as it is known: a round's when it
  // ends.
  std::function<void(const std::string&)> say;
};

struct Verdict {
  // A round's name and one of "memory", "answers", "events", "log",
  // "memory-back", "turns", "faults", "lives" ("arguments:lives");
  // "starts" and "idles-out" alone, of the run.
  std::string name;
  bool held = false;
  std::string said;
};

struct RoundFigures {
  std::string name;
  // The server's memory (its anonymous pages) when the round began, at its
  // most and once it went back after it; the bound of its most.
  double startMiB = 0, peakMiB = 0, boundMiB = 0, afterMiB = 0;
  // What its heap held, by its own count, as the round began, at its most
  // and after it, and the most it held past what its ledger charged; all
  // 0 for a server that does not say.
  bool heapSaid = false;
  double heapStartMiB = 0, heapPeakMiB = 0, heapAfterMiB = 0, unchargedMiB = 0, ledgerAtUnchargedMiB = 0;
  // What the attacks that play option words in turns held then ("OpenLivePlayer
  // with \":fast:\" on lying-sizes"); empty for the others.
  std::string heldAtWorst;
  // The turns of those attacks during which the heap was past the margin,
  // each with the most it was past.
  std::string turnsPast;
  // Entries the recorder numbered that the other client missed.
  std::vector<int> entriesMissed;
  // The asking client's slowest answer under the round's attack, less the
  // time the server's thread was ready to run while the machine ran others
  // (the kernel's count), and as the clock ran.
  double slowestMs = 0, slowestClockMs = 0;
  std::uint64_t answers = 0, otherEvents = 0;
  double seconds = 0, serverCpuSeconds = 0;
  double logBytesPerSecond = 0, logLinesPerSecond = 0;
  // From the attack's end until memory was back and the other client had
  // its next event.
  double settleSeconds = 0;
  std::string findings;
  // The server's own words when it went.
  std::string serverEnd;
};

struct SiegeFigures {
  // The asking client's slowest answer with the server idle, and the bound
  // of its answers under a siege.
  double idleSlowestMs = 0, answerBoundMs = 0;
  double idleLogBytesPerSecond = 0;
  // Until the server, the recorder and the other client with its events
  // were up (the last start when the server was started again), and from
  // the last round's end until the server ended.
  double startSeconds = 0, endSeconds = 0;
  std::vector<RoundFigures> rounds;
  std::vector<Verdict> verdicts;
  std::string serverEnd;

  bool held(const std::set<std::string>& awaiting) const;
  // Every figure and verdict, one a line.
  std::string report(const std::set<std::string>& awaiting) const;
};

SiegeFigures runSiege(const SiegeOptions& options);

// What the server says of its heap and its ledger when asked (SIGUSR1), in
// bytes: "com: memory: heap H bytes in use, D from the start; ledger L
// bytes, N descriptors, C clients".
struct HeapReading {
  double inUse = 0, fromStart = 0, ledger = 0;
  std::uint64_t descriptors = 0, clients = 0;
  std::string line;
};
// The last such line in `log`; none when it has none.
std::optional<HeapReading> lastHeapReading(const std::string& log);

// An attacker process (Attack::Processes): plays `attack` as attacker
// `index` on the server the siege that started it attacks, until the file
// `stopFile` is there or the siege is gone, and prints what it did and saw
// as one line of JSON. Its account comes from the environment.
int runAttackerProcess(Attack attack, int index, int recorderPort, int hostilePort, const std::string& stopFile);

// A program built beside this one's folder ("tools/tavrel"), found from a
// program in tools/ or in bench/.
std::string programBeside(const std::string& relative);

}  // namespace ks::siege
