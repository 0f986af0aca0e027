// Starting a program that an InvokeProcess record describes: the program is
// this program itself (Self) or Executable, followed by every Arg Value in
// order, each handed to the program as one argument exactly as written. No
// shell or command-line parser stands between the record and the program, so
// nothing inside a Value can change what runs. Any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/process/Process.h"

namespace ks {

class InvokeProcessRec;

// The argument vector the record describes. Executable is a path and may be
// written with "\" as scripts write paths; the Values are left as they are.
std::vector<std::string> processArgv(const InvokeProcessRec& rec);

// Starts the process and logs INFO "InvokeProcess: " and its command line;
// on failure logs the record followed by " failed" and returns null. `shown`
// is what the logs may show of the record: the record itself, or a copy of it
// with its secrets masked.
std::unique_ptr<win::Process> startProcess(const InvokeProcessRec& rec, const InvokeProcessRec& shown);

}  // namespace ks
