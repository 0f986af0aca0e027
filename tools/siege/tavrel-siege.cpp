// tavrel-siege: attacks the control's server by kind while another client
// calls it and gets its events, and says whether the server held.
#include <log4cplus/initializer.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>

#include "nvrshared/CommandLine.h"
#include "tools/siege/Siege.h"

namespace {

constexpr const char* kAbout =
    "tavrel-siege: starts the control's server (tavrel), the demo recorder and another client\n"
    "(tavrel-cli) with a control on the recorder, attacks the server by kind for a while and\n"
    "says whether it held: the server lives, its memory stays under its clients' total plus\n"
    "what it held at the start, a client that only asks is answered in time and the other\n"
    "client gets its events during each attack, which goes on until it has (30 s at most), the\n"
    "log grows within its budget and keeps its first line, memory goes back once the siege\n"
    "leaves and the server ends when idle; its heap holds no more than 16 MiB past what its\n"
    "ledger charges. The attacks are generated from the control's description table and its\n"
    "table of option words, the remoting's verbs and the demo recorder's hostile answers:\n"
    "  arguments    every method with every argument at its bound and one past it\n"
    "  collections  every collection a page's calls grow, to its bound, on many Tavrels\n"
    "  advise       Advise of the Tavrel itself, of a page's sinks and of one sink many times,\n"
    "               and the server's locks, with sinks that answer at once, late or never\n"
    "  connections  connect and close in a loop, one byte and hold, never read, every verb\n"
    "               whole, cut short and past the frame's bound\n"
    "  pipelined    calls in batches, many in one write, past the client's account\n"
    "  lent         the event objects lent to a page's sinks kept, read, put, called, chained\n"
    "               and ringed\n"
    "  properties   property puts and gets on the Tavrel, by every DISPID and by names it lacks\n"
    "  objects      objects and values by reference as every argument of every method\n"
    "  hostile      controls, players and queries on a hostile recorder: 3840 x 2160 pictures\n"
    "               in small windows, a record that runs on\n"
    "  resolve      OpenSimpleConsole and OpenControl with :resolve: of names never answered\n"
    "  players      live players on recorders of 3840 x 2160 pictures that each give one of the\n"
    "               recorder's media answers: every option word of the control's table in turn,\n"
    "               each on every answer at once\n"
    "  consoles     simple consoles on those recorders, a turn for each option word and each\n"
    "               answer\n"
    "  processes    attackers as processes of their own, many at once\n"
    "They come one after another on one server, each judged on its own (\"advise:lives\");\n"
    "NAME+NAME attacks with both at once in one round. A line is printed as each round ends.\n"
    "Exit status: 0 when everything held (or awaits a mend, --awaiting), 1 when not, 2 for a\n"
    "usage error.\n";

}  // namespace

int main(int argc, char** argv) {
  log4cplus::Initializer initializer;
  CLI::App app{kAbout, "tavrel-siege"};
  std::vector<std::string> attacks, settings, awaiting;
  int seconds = 5;
  double totalMiB = 64;
  ks::siege::SiegeOptions options;
  app.add_option("--attack", attacks,
                 "An attack to run (all of them by default, in turn); may be given again.")
      ->option_text("NAME");
  app.add_option("--seconds", seconds, "How long each attack lasts (at least 2 s more than the asking client's "
                                       "answer may take, and until the other client has had events).")
      ->check(ks::wholeNumberIn(1, std::numeric_limits<int>::max(), "a whole number of seconds"));
  app.add_option("--attackers", options.attackers, "Attackers at once, for each attack.")
      ->check(ks::wholeNumberIn(1, std::numeric_limits<int>::max(), "a whole number"));
  app.add_option("--answer", options.answers,
                 "A media answer of the recorders the players and consoles attack (all of them by default); may be "
                 "given again.")
      ->option_text("NAME")
      ->check(CLI::IsMember(ks::siege::mediaAnswers()));
  app.add_option("--set", settings, "A setting for the server, as its environment variable: NAME=VALUE.")
      ->option_text("NAME=VALUE");
  app.add_option("--server-total-mib", totalMiB,
                 "What the server's clients together may make it hold, in MiB; given to it as its setting "
                 "(0: its default).")
      // Bytes, as a count of 64 bits holds them.
      ->check(ks::numberIn(0, 1ull << 43, "a number of MiB", "MIB"));
  app.add_option("--awaiting", awaiting,
                 "A verdict reported but not failed, for it awaits a mend: an attack's lives, memory, answers, "
                 "events, log or memory-back (\"arguments:lives\"), or idles-out.")
      ->delimiter(',');
  app.add_option("--folder", options.folder, "Keep the run's files (logs, outputs) in DIR.")->option_text("DIR");
  // An attacker process the siege starts (the processes attack).
  std::string attacker, stopFile;
  int index = 0, recorderPort = 0, hostilePort = 0;
  app.add_option("--attacker", attacker)->group("");
  app.add_option("--index", index)->group("");
  app.add_option("--recorder-port", recorderPort)->group("");
  app.add_option("--hostile-port", hostilePort)->group("");
  app.add_option("--stop-file", stopFile)->group("");
  if (std::optional<int> status = ks::parseCommandLine(app, argc, argv)) return *status;
  if (!attacker.empty()) {
    const std::optional<ks::siege::Attack> a = ks::siege::attackNamed(attacker);
    // The attacks of option words play recorders and turns that only the
    // siege itself starts.
    if (!a || *a == ks::siege::Attack::Processes || *a == ks::siege::Attack::Players ||
        *a == ks::siege::Attack::Consoles || stopFile.empty())
      return ks::reportUsageError("tavrel-siege", "--attacker: not an attack a process plays: " + attacker);
    return ks::siege::runAttackerProcess(*a, index, recorderPort, hostilePort, stopFile);
  }

  for (const std::string& names : attacks) {
    ks::siege::Round round{{}, std::chrono::seconds(seconds)};
    std::istringstream each(names);
    for (std::string name; std::getline(each, name, '+');) {
      const std::optional<ks::siege::Attack> a = ks::siege::attackNamed(name);
      if (!a) return ks::reportUsageError("tavrel-siege", "--attack: no attack is named " + name);
      round.attacks.push_back(*a);
    }
    if (round.attacks.empty()) return ks::reportUsageError("tavrel-siege", "--attack: no attack is named");
    options.rounds.push_back(round);
  }
  if (options.rounds.empty())
    for (const ks::siege::Attack a : ks::siege::allAttacks())
      options.rounds.push_back({{a}, std::chrono::seconds(seconds)});
  options.say = [](const std::string& line) { std::cout << line << std::endl; };
  for (const std::string& s : settings) {
    const auto eq = s.find('=');
    if (eq == std::string::npos || eq == 0) return ks::reportUsageError("tavrel-siege", "--set: not NAME=VALUE: " + s);
    options.settings[s.substr(0, eq)] = s.substr(eq + 1);
  }
  // The whole truth, whatever awaits a mend.
  const char* strict = std::getenv("ZUR_SIEGE_STRICT");
  if (!strict || std::string(strict) != "1") options.awaiting.insert(awaiting.begin(), awaiting.end());
  options.serverTotalBytes = static_cast<std::uint64_t>(totalMiB * 1024 * 1024);

  const ks::siege::SiegeFigures figures = ks::siege::runSiege(options);
  std::cout << figures.report(options.awaiting);
  const bool held = figures.held(options.awaiting);
  std::cout << (held ? "the server held" : "the server did not hold") << std::endl;
  return held ? 0 : 1;
}
