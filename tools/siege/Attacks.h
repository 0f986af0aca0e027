// The siege's attacks on the control's server, by kind. Each is generated
// from the descriptions the server itself is built from: the methods of
// `ITavrel` and the kinds of their arguments (`kTavrelMethodDescriptions`),
// the bounds those kinds name (`Dastrel/base/ArgumentBounds.h`) and the
// remoting's verbs with the fields they carry (`VerbTable.h`), so that a new
// method, argument, kind or verb is attacked without a word here. An attack
// runs as one client of many at once, each on its own thread, until told to
// stop. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ks::siege {

enum class Attack {
  // Every method with every argument at its bound and one past it.
  Arguments,
  // Every collection a page's calls grow, filled to its bound on many
  // Tavrels.
  Collections,
  // Advise (the Tavrel itself, a sink of the page's, one sink many times)
  // and the server's locks, with sinks that answer at once, late or never.
  Advise,
  // Connections that connect and close in a loop, send one byte, never
  // read, and every verb with its fields whole, cut short or past the
  // frame's bound.
  Connections,
  // Calls sent in batches, many frames in one write without waiting for
  // the answers, past the connection's account: refused, never dropped.
  Pipelined,
  // The event objects the server lends a page's sinks, kept: their
  // properties read, made and put, methods called on them, and each put
  // in the next, in chains and rings, let go of at the head.
  Lent,
  // Property puts and gets on the Tavrel, by every method's DISPID, by
  // names and DISPIDs it lacks.
  Properties,
  // Objects (the page's own, the server's, the Tavrel itself) and values
  // by reference as every argument of every method.
  Objects,
  // Controls, players and query queues on a hostile recorder: pictures
  // far larger than the players' windows, records that run on.
  Hostile,
  // OpenSimpleConsole and OpenControl with `:resolve:` of host names whose
  // lookup never answers.
  Resolve,
  // Attackers as processes of their own, each one client of the server:
  // many log sources and peer processes at once.
  Processes,
};
const std::vector<Attack>& allAttacks();
const char* attackName(Attack a);
std::optional<Attack> attackNamed(const std::string& name);

// The fewest attackers of `a` at once that play each of its parts: sinks
// of every manner, and each kind of connection.
int attackersFor(Attack a);

// What the attackers need to know of the server and of the page they play.
struct Target {
  std::string socketPath;
  int recorderPort = 0;
  // The hostile recorder (Attack::Hostile; 0: none), whose events come
  // fast for the lent objects' attack too.
  int hostilePort = 0;
  std::string user, password;
  // Where an attacker process writes its files, and the program it runs
  // (tavrel-siege, Attack::Processes).
  std::string folder, attackerProgram;
};

// A host name whose lookup never answers (the siege's server resolves it
// through tools/siege/NeverResolves.cpp).
std::u16string neverAnsweredHost(std::uint64_t serial);

// The attack an attacker process of number `index` plays: one that holds
// what it makes and writes lines about it.
Attack processAttack(int index);

// What the attackers did and what they saw that the server should not have
// done. Any thread.
class Findings {
 public:
  // Something the server did wrong: counted, its first few words kept.
  void fault(const std::string& kind, const std::string& what);
  void count(const std::string& what, std::uint64_t n = 1);
  // The longest `what` took, in milliseconds.
  void took(const std::string& what, double ms);
  std::uint64_t faults() const;
  // One line per kind of fault and the counts.
  std::string report() const;
  // All of it as JSON, for an attacker process to hand its parent; and
  // added to these.
  std::string toJson() const;
  void add(const std::string& json);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<std::uint64_t, std::vector<std::string>>> faults_;
  std::map<std::string, std::uint64_t> counts_;
  std::map<std::string, double> slowest_;
};

// Runs attack `a` as attacker number `index` until `stop`.
void runAttack(Attack a, int index, const Target& target, const std::atomic<bool>& stop, Findings& findings);

}  // namespace ks::siege
