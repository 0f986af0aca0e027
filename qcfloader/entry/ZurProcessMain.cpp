#include "qcfloader/entry/ZurProcessMain.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <new>
#include <vector>

#include "kscore/base/ProcessContext.h"
#include "kscore/base/UConvContext.h"
#include "kscore/logging/ThinnedAppender.h"
#include "platform/process/Process.h"
#include "platform/shell/CommandLine.h"
#include "qcfloader/apartments/Ldr_ApartmentThread.h"

namespace ks {
namespace {

constexpr char kConsoleName[] = "Kestrin.NvShared.Console";
constexpr std::uint32_t kApartmentStopWaitMs = 10000;

// The entry logs as the shared utilities do, under the name scripts and
// log files have always shown for it.
log4cplus::Logger& entryLogger() {
  static log4cplus::Logger logger = log4cplus::Logger::getInstance("Kestrin.NvShared");
  return logger;
}

// The process context keeps the arguments only while the Primary apartment
// runs; they live in this call's frame.
class ArgsInProcess {
 public:
  ~ArgsInProcess() { ProcessContext::instance().setArgs(nullptr); }
};

}  // namespace

int zurProcessMain(const std::string& instanceName, std::u16string_view commandLine,
                   QcfBootstrapHandler* bootstrapHandler) {
  return zurProcessMain(instanceName, commandLine, bootstrapHandler, &runPrimaryApartment);
}

int zurProcessMain(const std::string& instanceName, std::u16string_view commandLine,
                   QcfBootstrapHandler* bootstrapHandler, PrimaryApartmentRunner runPrimary) {
  std::set_new_handler(&outOfMemoryHandler);
  configureDefaultLogging();
  ProcessArgs args;
  args.bootstrapHandler = bootstrapHandler;
  std::unique_ptr<UConvContext> conv = newUConvContext("big5");
  LOG4CPLUS_INFO(entryLogger(), instanceName << ": Cmdline: [" << conv->toUtf8(commandLine) << "]");

  std::string command;
  const std::vector<std::u16string> argv = win::CommandLineToArgvW(commandLine);
  for (std::size_t i = 0; i < argv.size(); ++i) {
    std::string arg = conv->toUtf8(argv[i]);
    LOG4CPLUS_INFO(entryLogger(), instanceName << ": parsing arg: " << i << ": [" << arg << "]");
    if (i == 0)
      args.programName = std::move(arg);
    else if (i == 1)
      command = std::move(arg);
    else
      args.arguments.push_back(std::move(arg));
  }
  if (command != "qcfmain") {
    LOG4CPLUS_INFO(entryLogger(), "Unsupported command: " << command);
    return -1;
  }

  int rc;
  {
    ArgsInProcess keep;
    rc = runPrimary(&args);
    // Apartments the script left running would outlive the arguments their
    // loaders point to.
    stopRemainingApartments(kApartmentStopWaitMs);
  }
  LOG4CPLUS_INFO(entryLogger(), instanceName << ": returning: " << rc);
  return rc;
}

void configureDefaultLogging() {
  // Thinned as the programs' consoles are: a client repeating a refused
  // call must not make a server started by hand write its every refusal.
  log4cplus::SharedAppenderPtr console(
      newThinnedConsole(true, true, "%D{%m/%d %X} %t %-5p -%x %m [%.20l]%n").release());
  console->setName(LOG4CPLUS_TEXT(kConsoleName));
  console->setThreshold(log4cplus::INFO_LOG_LEVEL);
  log4cplus::Logger root = log4cplus::Logger::getRoot();
  if (root.getAppender(LOG4CPLUS_TEXT(kConsoleName))) root.removeAppender(LOG4CPLUS_TEXT(kConsoleName));
  root.addAppender(console);
  LOG4CPLUS_DEBUG(entryLogger(), "Logger configured");
}

// Returning would make the allocator try again at once, for ever when no
// debugger is there to intervene: the failed allocation throws instead.
void outOfMemoryHandler() {
  // Logging allocates too; a failure inside it must not come back here.
  static thread_local bool logging = false;
  if (!logging) {
    logging = true;
    try {
      LOG4CPLUS_ERROR(entryLogger(), "Out of memory");
    } catch (...) {
    }
    logging = false;
  }
  if (win::IsDebuggerPresent()) win::DebugBreak();
  throw std::bad_alloc();
}

}  // namespace ks
