// The siege's attacks on the control's server, by kind. Each is generated
// from the descriptions the server itself is built from: the methods of
// `ITavrel` and the kinds of their arguments (`kTavrelMethodDescriptions`),
// the bounds those kinds name (`Dastrel/base/ArgumentBounds.h`), the option
// words the control reads (`Dastrel/base/OptionWords.h`), the remoting's
// verbs with the fields they carry (`VerbTable.h`) and the answers the demo
// recorder gives on purpose (`testpeer/recorder/HostileAnswer.h`), so that a
// new method, argument, kind, word, verb or answer is attacked without a
// word here. An attack
// runs as one client of many at once, each on its own thread, until told to
// stop. Any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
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
  // Live players of small windows on recorders of 3840 x 2160 pictures
  // that each give one of the recorder's media answers: every option word
  // of OpenLivePlayer in turn, each on every answer at once.
  Players,
  // Simple consoles on those recorders: every option word of
  // OpenSimpleConsole in turn, the answers taken in turn among them.
  Consoles,
  // Attackers as processes of their own, each one client of the server:
  // many log sources and peer processes at once.
  Processes,
};
const std::vector<Attack>& allAttacks();
const char* attackName(Attack a);
std::optional<Attack> attackNamed(const std::string& name);

// The fewest attackers of `a` at once that play each of its parts: sinks
// of every manner, each kind of connection, each of `answers` recorders of
// media answers.
int attackersFor(Attack a, std::size_t answers = 0);

// The option texts an attack of `method` ("OpenLivePlayer") plays in turn,
// from the control's table of option words: none, then each word with the
// word it is read with.
std::vector<std::string> optionTexts(const std::string& method);

// The demo recorder's answers given on a stream ("lying-sizes", ...), in
// its table's order.
const std::vector<std::string>& mediaAnswers();

// A recorder that gives one media answer on its first channel, from the
// start of each stream.
struct AnswerRecorder {
  std::string answer;
  int port = 0;
};

// The turns of an attack that plays option texts one at a time (Players,
// Consoles): its attackers play a turn together and go on to the next once
// every one of them has held what it opened for a while; what they hold is
// said, so that a verdict can name what the server held at its worst.
// Shared by one round's attackers of that kind; any thread.
class WordTurns {
 public:
  struct Turn {
    std::string text;
    // The recorder of the answer played; none: each attacker plays its own.
    std::optional<std::size_t> answer;
  };

  // The turns of attack `a` among `attackers` on `answers` recorders: a
  // player on every answer for each option text; a console, which the
  // purse of the siege's attackers has room for one of at a time, on each
  // answer and with each option text, the fewer taken again in order.
  // Null for an attack of another kind.
  static std::shared_ptr<WordTurns> of(Attack a, int attackers, std::size_t answers);
  WordTurns(std::string method, std::vector<Turn> turns, int attackers);

  const std::string& method() const { return method_; }
  std::size_t turns() const { return turns_.size(); }
  // The turn in play; none once every one has been played.
  std::optional<Turn> turn(std::size_t* number = nullptr) const;
  int attackers() const;
  // Attacker `index` holds `what` ("lying-sizes, absent-sizes") in turn
  // number `turn`.
  void holding(int index, std::size_t turn, std::string what);
  // An attacker is done with turn number `turn`: waits until every
  // attacker is, or `stop`.
  void done(std::size_t turn, const std::atomic<bool>& stop);
  // An attacker that plays no turn: the others no longer wait for it.
  void leave();
  bool over() const { return !turn().has_value(); }
  std::size_t played() const;
  // What the attackers hold now, by the turn each holds it in: the turn
  // ("OpenLivePlayer with ":fast:"") and the answers ("lying-sizes,
  // absent-sizes"); none for a turn whose opens were all refused.
  std::vector<std::pair<std::string, std::string>> held() const;

 private:
  const std::string method_;
  const std::vector<Turn> turns_;
  mutable std::mutex mutex_;
  std::condition_variable turned_;
  int attackers_;
  std::size_t turn_ = 0;
  int arrived_ = 0;
  std::map<int, std::pair<std::size_t, std::string>> holding_;
};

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
  // The recorders of the media answers (Players, Consoles), and the turns
  // of the round's attack that plays them.
  std::vector<AnswerRecorder> answers;
  std::shared_ptr<WordTurns> turns;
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
