// The records of a small file a tool is given: a conversation stream (XML
// elements one after another) or a document whose root is Conversation.
// Any thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kscore/records/XtagHandler.h"
#include "kscore/records/attributes/XtagAttrDef.h"

namespace ks::tools {

// Every top-level element, in file order, parsed by the schema its tag
// names in `schemas`. Throws std::runtime_error naming the file and the
// place for a file that cannot be read, bad XML or any other element.
std::vector<std::unique_ptr<XtagHandler>> readRecordFile(const std::string& path,
                                                         const std::map<std::string, XtagSchemaGetter>& schemas);
// The same over text already read; `origin` names it in the errors.
std::vector<std::unique_ptr<XtagHandler>> readRecordText(std::string text, const std::string& origin,
                                                         const std::map<std::string, XtagSchemaGetter>& schemas);

}  // namespace ks::tools
