// qcfmain: the script runner. Plays conversation scripts in the Primary
// apartment on the main thread (see --help). The arguments are handled
// strictly in order. The exit status is the Primary apartment's result: 0,
// or 127 when a failure escaped the script; 2 for a usage error; 3 when
// SIGINT or SIGTERM stopped it.
#include <log4cplus/consoleappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kscore/base/ProcessContext.h"
#include "kscore/services/QcfBootstrapHandler.h"
#include "kscore/services/QcfEndpoint.h"
#include "nvrshared/CommandLine.h"
#include "qcfloader/apartments/Ldr_ApartmentThread.h"

namespace {

// The runner has no services of its own and serves no embedded scripts:
// every script is read from its file.
class RunnerBootstrap final : public ks::QcfBootstrapHandler {
 public:
  void registerServices(ks::QcfLoader&) override {}
};

constexpr int kStoppedStatus = 3;

// The status to end with before anything runs, or nothing to run: help
// asked for, no arguments, a switch without its value (but the last, which
// the loader reports with the script's errors), or a word that is no switch
// of ours.
std::optional<int> checkArguments(int argc, char** argv) {
  CLI::App app{"Plays conversation scripts in the Primary apartment, the arguments in order.", "qcfmain"};
  ks::ScriptRunnerSwitches switches;
  ks::addScriptRunnerSwitches(app, switches);
  app.footer(
      "Exit status: 0; 127 when a failure escaped a script; 2 for a usage error;\n"
      "3 when stopped by SIGINT or SIGTERM (a second one ends it at once).");
  if (argc < 2) return ks::reportUsageError("qcfmain", "nothing to run: give -p SCRIPT, -m MACRO or -d NAME[=VALUE]");
  std::vector<std::string> words(argv + 1, argv + argc);
  // A last switch without its value is the loader's to report, with the
  // rest of the script's errors, as it always was.
  if (words.back() == "-p" || words.back() == "-m" || words.back() == "-d") words.pop_back();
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

 private:
  void run() {
    while (!done_.load()) {
      const timespec tick{0, 100 * 1000 * 1000};
      const int sig = sigtimedwait(&set_, nullptr, &tick);
      if (sig != SIGINT && sig != SIGTERM) continue;
      const char* name = sig == SIGINT ? "SIGINT" : "SIGTERM";
      if (stopped_.exchange(true)) {
        // Asked twice: the teardown is not waited for.
        std::cerr << "qcfmain: " << name << " again, ending now" << std::endl;
        std::_Exit(kStoppedStatus);
      }
      std::cerr << "qcfmain: " << name << ", stopping" << std::endl;
      ks::requestProcessStop(std::string("stopped by ") + name);
    }
  }

  sigset_t set_;
  std::atomic<bool> done_{false};
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> status = checkArguments(argc, argv)) return *status;
  log4cplus::Initializer initializer;
  log4cplus::Logger root = log4cplus::Logger::getRoot();
  root.setLogLevel(log4cplus::INFO_LOG_LEVEL);
  log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(false, true));
  console->setName("Console");
  console->setLayout(std::make_unique<log4cplus::PatternLayout>("%D{%m/%d %X} %t %-5p -%x %m [%.20l]%n"));
  root.addAppender(console);

  // Before any other thread, which inherits the blocked signals.
  StopSignals signals;
  RunnerBootstrap bootstrap;
  ks::ProcessArgs args;
  args.programName = argc > 0 ? argv[0] : "qcfmain";
  for (int i = 1; i < argc; ++i) args.arguments.emplace_back(argv[i]);
  args.bootstrapHandler = &bootstrap;
  const int result = ks::runPrimaryApartment(&args);
  // Apartments the script left running end with the program, not under it.
  ks::stopRemainingApartments(10000);
  return signals.stopped() ? kStoppedStatus : result;
}
