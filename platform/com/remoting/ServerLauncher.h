// Starts a local server the way the system's service control would: the
// registered command line with "-Embedding" added, in a session of its own,
// not a child of the client (so it outlives it and is never left to the
// client to reap), with no terminal and nothing inherited but the
// environment. Any thread.
#pragma once

#include <string>

#include "platform/com/Result.h"

namespace ks::com::remoting {

// A started server; `pidfd` becomes readable when it ends (-1 where the
// kernel has none). The caller closes it.
struct LaunchedServer {
  int pid = 0;
  int pidfd = -1;
};

// CO_E_SERVER_EXEC_FAILURE with the reason as the thread's error
// information when the program cannot be started.
HRESULT launchServer(const std::string& commandLine, LaunchedServer* out);

}  // namespace ks::com::remoting
