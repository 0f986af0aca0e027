// Running script text on a shell: a whole script file, or a fragment (a macro
// body, a Sendto body) parsed inside a Conversation element. Every top-level
// element runs as soon as its end tag is read. On the calling apartment's
// thread; re-entrant (a tag run this way may run further fragments).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kscore/base/AssertionException.h"

namespace ks {

class QcfParserCallback;
class XmlShell;

// A null shell raises the "fragement" assertion of an endpoint without a
// shell. A failure is logged once, at ERROR, with the element and script position
// where it happened (the innermost script that saw it), then passed on.
void executeScriptFile(XmlShell* shell, QcfParserCallback& callback, const std::string& name);
// The same for a script the program's command line names: when the file
// itself cannot be opened, an UnopenedScriptException is raised in place
// of the FileOpenException; a file the script opens fails as in any script.
void executeCommandLineScript(XmlShell* shell, QcfParserCallback& callback, const std::string& name);
// `origin` gives the source name and the line the fragment starts at;
// `elementLines`, when the fragment is a collected body, the line of each of
// its elements (BodyCollectingXtagHandler::elementLines).
void executeScriptFragment(XmlShell* shell, QcfParserCallback& callback, const std::string& text,
                           const XtagInfo& origin, const std::vector<std::int32_t>* elementLines = nullptr);
// True while a script or fragment of the calling thread is being parsed on
// the shell: such a shell must not be destroyed under its own parser.
bool isShellExecuting(const XmlShell* shell);

}  // namespace ks
