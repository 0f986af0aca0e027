/*
 * Turns an invocation record into an argument vector and starts it, using the real record for the
 * launch and the showable one for the logs.
 */
#include "qcfloader/services/ProcessInvocation.h"

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/logging/KsLog.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "platform/files/Files.h"

namespace ks {

std::vector<std::string> processArgv(const InvokeProcessRec& rec) {
  std::vector<std::string> argv;
  argv.reserve(rec.ArgList.size() + 1);
  argv.push_back(rec.Self ? win::GetModuleFileName() : win::normalizePath(rec.Executable));
  // A null Arg still yields an empty argument, so later ones keep their positions: three entries
  // give four strings with the program.
  for (const SS_ArgRec* arg : rec.ArgList) argv.push_back(arg ? arg->Value : std::string());
  return argv;
}

std::unique_ptr<win::Process> startProcess(const InvokeProcessRec& rec, const InvokeProcessRec& shown) {
  LOG4CPLUS_INFO(loaderLogger(), "InvokeProcess: " << win::FormatCommandLine(processArgv(shown)));
  std::unique_ptr<win::Process> process =
      win::CreateProcess(processArgv(rec), rec.Detached ? win::DETACHED_PROCESS : 0);
  if (!process) LOG4CPLUS_INFO(loaderLogger(), XmlOutput(shown).text() << " failed");
  return process;
}

}  // namespace ks
