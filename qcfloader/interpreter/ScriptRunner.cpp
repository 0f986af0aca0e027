#include "qcfloader/interpreter/ScriptRunner.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "kscore/logging/KsLog.h"
#include "kscore/conversation/FileOpenException.h"
#include "kscore/conversation/QcfParser.h"
#include "kscore/protocols/XmlShell.h"
#include "qcfloader/interpreter/ScriptStoppedException.h"
#include "qcfloader/interpreter/UnopenedScriptException.h"

namespace ks {
namespace {

// Scripts nest (a macro body runs inside the tag that invoked it), so one
// failure passes through several runners: only the innermost names the
// place, the others pass it on untouched. The same exception object travels
// the whole way; it is forgotten when the outermost runner is left.
constexpr const char kNoShell[] =
    "shell && \"In order to execute an XML-based fragement, this endpoint must be shell-connected.\"";

thread_local const void* t_reported = nullptr;
thread_local int t_depth = 0;
thread_local std::vector<const XmlShell*> t_shells;

struct Executing {
  explicit Executing(const XmlShell* shell) { t_shells.push_back(shell); }
  ~Executing() { t_shells.pop_back(); }
};

struct Depth {
  Depth() { ++t_depth; }
  ~Depth() {
    if (--t_depth == 0) t_reported = nullptr;
  }
};

template <typename F>
void runReporting(QcfParser& parser, F&& body) {
  Depth depth;
  try {
    body();
  } catch (const AssertionException& e) {
    const XtagInfo position = parser.currentPosition();
    // A script that failed before its first element (a missing file) has no
    // place to name; the script that asked for it does.
    if (t_reported != &e && !position.text.empty()) {
      t_reported = &e;
      std::ostringstream where;
      position.writeTagPosition(where);
      if (const auto* stop = dynamic_cast<const ScriptStoppedException*>(&e))
        LOG4CPLUS_INFO(loaderLogger(), "Script stopped at " << where.str() << ": " << stop->reason());
      else
        LOG4CPLUS_ERROR(loaderLogger(), "Script error at " << where.str() << ": " << e.info().text);
    }
    throw;
  }
}

void runScriptFile(XmlShell* shell, QcfParserCallback& callback, const std::string& name, bool commandLine) {
  KS_CHECK(shell, kNoShell);
  Executing executing(shell);
  std::unique_ptr<QcfParser> parser = newQcfParser(shell->newConversationHandler(), &callback);
  try {
    runReporting(*parser, [&] { parser->executeFile(name); });
  } catch (const FileOpenException& e) {
    // The file itself fails before the script's first element begins;
    // whatever the script opens fails inside one of them, even a file of
    // the same name.
    if (!commandLine || !parser->currentPosition().text.empty()) throw;
    throw UnopenedScriptException(e.info(), e.reason(), e.file());
  }
}

}  // namespace

void executeScriptFile(XmlShell* shell, QcfParserCallback& callback, const std::string& name) {
  runScriptFile(shell, callback, name, false);
}

void executeCommandLineScript(XmlShell* shell, QcfParserCallback& callback, const std::string& name) {
  runScriptFile(shell, callback, name, true);
}

void executeScriptFragment(XmlShell* shell, QcfParserCallback& callback, const std::string& text,
                           const XtagInfo& origin, const std::vector<std::int32_t>* elementLines) {
  KS_CHECK(shell, kNoShell);
  Executing executing(shell);
  std::unique_ptr<QcfParser> parser = newQcfParser(shell->newConversationHandler(), &callback);
  parser->setOrigin(origin);
  parser->setElementLines(elementLines);
  runReporting(*parser, [&] {
    static constexpr char kOpen[] = "<Conversation>";
    static constexpr char kClose[] = "</Conversation>";
    // A body collected from a parsed element is well formed, but a record
    // built by hand need not be; its text is then rejected, not half run.
    if (!parser->parse(kOpen, sizeof kOpen - 1, false) || !parser->parse(text.data(), text.size(), false) ||
        !parser->parse(kClose, sizeof kClose - 1, true))
      KS_FAIL_LOG(loaderLogger(), "parser->parse(buf, len, 0) && \"parse error!\"", origin.source << ":" << origin.line);
  });
}

bool isShellExecuting(const XmlShell* shell) {
  return std::find(t_shells.begin(), t_shells.end(), shell) != t_shells.end();
}

}  // namespace ks
