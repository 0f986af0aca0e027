// The ends of a conversation that a script sets up from core records: a
// shell made from its CreateShell record, and the local connection that
// writes what a shell sends into a file. Both are used on the thread of the
// apartment that owns the shell.
#pragma once

#include <memory>

#include "kscore/protocols/QcfConnection.h"
#include "kscore/protocols/XmlShell.h"

namespace ks {

class CreateShellRec;
class QcfConnectionConfigRec;

// The configuration names the shell; the shell itself takes nothing from it.
std::unique_ptr<XmlShell> newXmlShell(std::unique_ptr<CreateShellRec> config);

// Writes the conversation to the configuration's OutputFileName ("" drops it).
std::unique_ptr<QcfConnection> newQcfLocalConnection(std::unique_ptr<QcfConnectionConfigRec> config);

}  // namespace ks
