/*
 * Tests the text of a raised assertion against the keyword rules, logs a match and traps when a
 * debugger is attached, then answers with the rules' Override flag whether or not anything
 * matched.
 */
#include "qcfloader/interpreter/ES_BreakOnKeyword.h"

#include <csignal>
#include <fstream>
#include <sstream>

#include "kscore/logging/KsLog.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "qcfloader/protocols/LogRecords.gen.h"

namespace ks {

ES_BreakOnKeyword::ES_BreakOnKeyword(std::unique_ptr<SetBreakOnKeywordsRec> rules) : rules_(std::move(rules)) {}

ES_BreakOnKeyword::~ES_BreakOnKeyword() = default;

int ES_BreakOnKeyword::matchingRule(const std::string& text) const {
  int index = 0;
  for (const ESK_KeywordRec* k : rules_->keywords) {
    if (k && ((!k->Contains.empty() && text.find(k->Contains) != std::string::npos) ||
              (!k->Equals.empty() && text == k->Equals) ||
              (!k->StartsWith.empty() && text.compare(0, k->StartsWith.size(), k->StartsWith) == 0)))
      return index;
    // Null and unmatched records are counted too, so the result is a position in rules_->keywords.
    ++index;
  }
  return -1;
}

bool ES_BreakOnKeyword::onAssertion(const XtagInfo& info) {
  if (matchingRule(info.text) < 0) return rules_->Override;
  LOG4CPLUS_ERROR(loaderLogger(), "Error: " << info.text << ", Break on rule: " << XmlOutput(*rules_).text());
  if (debuggerAttached()) std::raise(SIGTRAP);
  return rules_->Override;
}

bool debuggerAttached() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The number after this 10-character label is the tracing process's id, and 0 means nobody is
    // tracing.
    if (line.compare(0, 10, "TracerPid:") != 0) continue;
    std::istringstream value(line.substr(10));
    long pid = 0;
    value >> pid;
    return pid != 0;
  }
  return false;
}

}  // namespace ks
