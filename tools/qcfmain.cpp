// qcfmain: the script runner. Plays conversation scripts in the Primary
// apartment on the main thread (see --help). The arguments are handled
// strictly in order, each completely before the next: a script is opened
// when its turn comes, so one that an earlier script writes can be played.
// Every apartment's loader can create the live-view service "RerEvuver",
// with the decoders and the handshake text the automation server starts
// with. The exit status is the Primary apartment's result: 0, or 127 when a
// failure escaped the script; 2 for a usage error; 1 when a script file of
// the command line cannot be opened; 3 when SIGINT or SIGTERM stopped it.
// A failure is told on standard error in one line besides the log, whose
// last line gives the status and the same words; a stop the user asked for
// is no failure, and its last line is INFO.
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kscore/logging/LogText.h"
#include "kscore/base/ProcessContext.h"
#include "kscore/conversation/FileOpenException.h"
#include "kscore/conversation/ScriptSyntaxException.h"
#include "nvrshared/CommandLine.h"
#include "nvrshared/ProgramConsole.h"
#include "qcfloader/apartments/Ldr_ApartmentThread.h"
#include "qcfloader/interpreter/UndefinedMacroException.h"
#include "qcfloader/interpreter/UnopenedScriptException.h"
#include "rerevuver/startup/LiveViewBootstrap.h"

namespace {

constexpr int kStoppedStatus = 3;
constexpr int kFailedStatus = 1;
constexpr int kScriptFailedStatus = 127;

// What ends the run for its user: the status and, when it failed, one line
// that says why.
struct Outcome {
  int status;
  std::string words;
};

std::string reasonFor(const std::string& reason) { return reason.empty() ? "it cannot be opened" : reason; }

// What ended the script. A script file named on the command line that
// cannot be opened is the runner's own failure, like any program's missing
// input; the rest are the script's, a file it opens among them whatever its
// name.
Outcome failureOutcome(const std::exception_ptr& failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const ks::UndefinedMacroException& e) {
    return {kScriptFailedStatus, "no macro is named " + e.macro()};
  } catch (const ks::UnopenedScriptException& e) {
    return {kFailedStatus, "cannot open the script " + e.file() + ": " + reasonFor(e.reason())};
  } catch (const ks::FileOpenException& e) {
    return {kScriptFailedStatus, "cannot open the file " + e.file() + ": " + reasonFor(e.reason())};
  } catch (const ks::ScriptSyntaxException& e) {
    return {kScriptFailedStatus, "the script " + e.file() + " is not well-formed XML: " + e.fault() + ", at line " +
                                     std::to_string(e.line())};
  } catch (...) {
    // Nothing to name: the log holds its place and its text.
  }
  return {kScriptFailedStatus, "the script failed; its log, on standard output, says where and why"};
}

// The status to end with before anything runs, or nothing to run: help
// asked for, no arguments, a switch without its value or a word that is no
// switch of ours (usage errors). Scripts are left to their turn.
std::optional<int> checkArguments(int argc, char** argv) {
  CLI::App app{"Plays conversation scripts in the Primary apartment, the arguments in order.\n"
               "Scripts may create the live-view service (<CreateService Class=\"RerEvuver\"/>);\n"
               "tools/samples/ holds examples.",
               "qcfmain"};
  ks::ScriptRunnerSwitches switches;
  ks::addScriptRunnerSwitches(app, switches);
  app.footer(
      "The arguments act in order, each completely before the next; a script is\n"
      "opened when its turn comes. A property keeps the first value it is given,\n"
      "so -d goes before the -p of the script it is for.\n"
      "Exit status: 0; 127 when a failure escaped a script; 2 for a usage error;\n"
      "1 when a script file of the command line cannot be opened (the arguments\n"
      "before it have run); 3 when stopped by SIGINT or SIGTERM (a second one\n"
      "ends it at once).");
  if (argc < 2) return ks::reportUsageError("qcfmain", "nothing to run: give -p SCRIPT, -m MACRO or -d NAME[=VALUE]");
  const std::vector<std::string> words(argv + 1, argv + argc);
  // A switch followed by another switch has no value: the parser would take
  // the next switch as the value, a script named "-m" say. Help, asked for
  // anywhere, wins.
  const auto valueOf = [](const std::string& word) -> const char* {
    return word == "-p" ? "SCRIPT" : word == "-m" ? "MACRO" : word == "-d" ? "NAME[=VALUE]" : nullptr;
  };
  const bool help = std::find(words.begin(), words.end(), "-h") != words.end() ||
                    std::find(words.begin(), words.end(), "--help") != words.end();
  for (std::size_t i = 0; i < words.size() && !help; ++i) {
    const char* value = valueOf(words[i]);
    if (!value) continue;
    if (i + 1 == words.size() || valueOf(words[i + 1]))
      return ks::reportUsageError("qcfmain", words[i] + " needs a " + value);
    ++i;
  }
  return ks::parseCommandLine(app, words);
}

// Takes SIGINT and SIGTERM on a thread of its own (they are blocked in every
// other thread), so that the stop runs as ordinary code: the script fails at
// its next check, the apartments end and the log is complete. Both are taken
// alike, whatever the parent left them as: scripts start the runner in the
// background, where a shell would have it ignore SIGINT.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    thread_ = std::thread([this] { run(); });
  }
  ~StopSignals() {
    done_.store(true);
    thread_.join();
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  bool stopped() const { return stopped_.load(); }
  // What stopped the run, once stopped() is true.
  const char* signalName() const { return stoppedBy_.load(); }

 private:
  void run() {
    while (!done_.load()) {
      const timespec tick{0, 100 * 1000 * 1000};
      const int sig = sigtimedwait(&set_, nullptr, &tick);
      if (sig != SIGINT && sig != SIGTERM) continue;
      const char* name = sig == SIGINT ? "SIGINT" : "SIGTERM";
      if (stopped_.load()) {
        // Asked twice: the teardown is not waited for.
        ks::ConsoleLine(std::cerr) << "qcfmain: " << name << " again, ending now";
        std::_Exit(kStoppedStatus);
      }
      // The name first: whoever sees the stop reads it.
      stoppedBy_.store(name);
      stopped_.store(true);
      ks::ConsoleLine(std::cerr) << "qcfmain: " << name << ", stopping";
      ks::requestProcessStop(std::string("stopped by ") + name);
    }
  }

  sigset_t set_;
  std::atomic<bool> done_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<const char*> stoppedBy_{""};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> status = checkArguments(argc, argv)) return *status;
  log4cplus::Initializer initializer;
  log4cplus::Logger::getRoot().setLogLevel(log4cplus::INFO_LOG_LEVEL);
  // The log is the runner's output: every INFO line, on standard output. A
  // name a script or a peer chose stays inside its line, and a script that
  // repeats a line fast cannot bury the rest.
  ks::addProgramConsole(ks::ConsoleStream::kStandardOutput, true, "%D{%m/%d %X} %t %-5p -%x %m [%.20l]%n");

  // Before any other thread, which inherits the blocked signals.
  StopSignals signals;
  ks::LiveViewBootstrap bootstrap;
  ks::ProcessArgs args;
  args.programName = argc > 0 ? argv[0] : "qcfmain";
  for (int i = 1; i < argc; ++i) args.arguments.emplace_back(argv[i]);
  args.bootstrapHandler = &bootstrap;
  std::exception_ptr failure;
  const int result = ks::runPrimaryApartment(&args, &failure);
  // Apartments the script left running end with the program, not under it.
  ks::stopRemainingApartments(10000);
  Outcome outcome{result, {}};
  const bool asked = signals.stopped();
  if (asked) {
    // The signal's own line has told the user.
    outcome = {kStoppedStatus, std::string("stopped by ") + signals.signalName()};
  } else if (result != 0) {
    outcome = failureOutcome(failure);
    // Escaped as the log escapes it: a file or macro name may hold a line
    // break, which would make a second line of the user's one.
    ks::ConsoleLine(std::cerr) << "qcfmain: " << ks::consoleSafe(outcome.words);
  }
  // The apartment's own last line gives its result, which the status need
  // not be: the log ends with what the user was told.
  ks::settleProgramConsole();
  ks::logExitStatus("qcfmain", outcome.status, outcome.words, outcome.status != 0 && !asked);
  return outcome.status;
}
