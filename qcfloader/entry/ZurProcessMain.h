// The process entry of the core: prepares the process (new-handler, console
// log), splits the command line and runs the script loader's Primary
// apartment on the calling thread, so the program's main loop lives inside
// the call. Called once, on the main thread.
#pragma once

#include <string>
#include <string_view>

namespace ks {

class QcfBootstrapHandler;
struct ProcessArgs;

// Runs the Primary apartment with the arguments; returns its exit code.
using PrimaryApartmentRunner = int (*)(ProcessArgs* args);

// `commandLine` is "<program> qcfmain <loader arguments>" in the Windows
// shell's quoting; any command word other than exactly "qcfmain" logs
// "Unsupported command: " and gives -1. `instanceName` prefixes the log
// lines; `bootstrapHandler` (not owned) is handed to the loader.
int zurProcessMain(const std::string& instanceName, std::u16string_view commandLine,
                   QcfBootstrapHandler* bootstrapHandler);
// The same with the loader's entry given, so callers can stand in for it.
int zurProcessMain(const std::string& instanceName, std::u16string_view commandLine,
                   QcfBootstrapHandler* bootstrapHandler, PrimaryApartmentRunner runPrimary);

// A console appender on standard error for the root logger: immediate flush,
// the program's pattern, INFO and above. Configuring again replaces it.
void configureDefaultLogging();

// The new-handler: logs "Out of memory" at ERROR, stops in a debugger when
// one is attached, and throws std::bad_alloc so the allocation fails.
void outOfMemoryHandler();

}  // namespace ks
