// qcfmain: the script runner. Plays conversation scripts in the Primary
// apartment on the main thread:
//
//   qcfmain [-p script] [-m macro] [-d name[=value]] ...
//
// The arguments are handled strictly in order: "-p" plays a script file,
// "-m" invokes a macro, "-d" defines a property (value "Y" without "=").
// The exit status is the Primary apartment's result: 0, or 127 when a
// failure escaped the script.
#include <log4cplus/consoleappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>

#include <memory>
#include <string>

#include "kscore/base/ProcessContext.h"
#include "kscore/protocols/QcfEndpoint.h"
#include "qcfloader/apartments/Ldr_ApartmentThread.h"

namespace {

// The runner has no services of its own and serves no embedded scripts:
// every script is read from its file.
class RunnerBootstrap final : public ks::QcfBootstrapHandler {
 public:
  void registerServices(ks::QcfLoader&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  log4cplus::Initializer initializer;
  log4cplus::Logger root = log4cplus::Logger::getRoot();
  root.setLogLevel(log4cplus::INFO_LOG_LEVEL);
  log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(false, true));
  console->setName("Console");
  console->setLayout(std::make_unique<log4cplus::PatternLayout>("%D{%m/%d %X} %t %-5p -%x %m [%.20l]%n"));
  root.addAppender(console);

  RunnerBootstrap bootstrap;
  ks::ProcessArgs args;
  args.programName = argc > 0 ? argv[0] : "qcfmain";
  for (int i = 1; i < argc; ++i) args.arguments.emplace_back(argv[i]);
  args.bootstrapHandler = &bootstrap;
  const int result = ks::runPrimaryApartment(&args);
  // Apartments the script left running end with the program, not under it.
  ks::stopRemainingApartments(10000);
  return result;
}
