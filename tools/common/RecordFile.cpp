/*
 * Turns XML text into a list of records by running the conversation parser with a root handler
 * that picks a schema by tag and collects what comes back. The file reader only loads the bytes
 * and passes them to the text reader, which brings a bare stream and a full document to the same
 * shape before parsing. Parse failures leave as std::runtime_error with the path in front.
 */
#include "tools/common/RecordFile.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "kscore/base/AssertionException.h"
#include "kscore/conversation/QcfParser.h"
#include "kscore/conversation/StreamFeeder.h"
#include "kscore/records/XtagSchema.h"

namespace ks::tools {
namespace {

// Makes the named records of the top level and keeps them; a document's
// Conversation root only wraps them.
class FileRoot final : public XtagHandler {
 public:
  // Keeps a reference, so the map must outlive the parse.
  explicit FileRoot(const std::map<std::string, XtagSchemaGetter>& schemas) : schemas_(schemas) {}

  std::unique_ptr<XtagHandler> createChildHandler(ParseContext& ctx) override {
    if (isOutermostConversation(ctx.frame)) return nullptr;
    auto it = schemas_.find(ctx.frame->tag);
    if (it == schemas_.end())
      throw AssertionException(XtagInfo("unexpected element <" + ctx.frame->tag + ">", ctx.frame->xtagInfo.source,
                                        ctx.frame->xtagInfo.line));
    return it->second()->newRecord();
  }
  std::unique_ptr<XtagHandler> endChild(ParseContext&, std::unique_ptr<XtagHandler> child) override {
    records_.push_back(std::move(child));
    return nullptr;
  }
  std::vector<std::unique_ptr<XtagHandler>> take() { return std::move(records_); }

 private:
  const std::map<std::string, XtagSchemaGetter>& schemas_;
  std::vector<std::unique_ptr<XtagHandler>> records_;
};

// A byte-order mark and leading white space are skipped before the test. `i` never passes the end,
// so compare cannot throw, and empty text counts as a stream.
bool looksLikeDocument(std::string_view text) {
  std::size_t i = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  return text.compare(i, 5, "<?xml") == 0 || text.compare(i, 13, "<Conversation") == 0;
}

}  // namespace

std::vector<std::unique_ptr<XtagHandler>> readRecordFile(const std::string& path,
                                                         const std::map<std::string, XtagSchemaGetter>& schemas) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot open " + path);
  std::stringstream text;
  text << file.rdbuf();
  return readRecordText(text.str(), path, schemas);
}

std::vector<std::unique_ptr<XtagHandler>> readRecordText(std::string xml, const std::string& path,
                                                         const std::map<std::string, XtagSchemaGetter>& schemas) {
  // A stream of elements is read as the body of one conversation.
  if (!looksLikeDocument(xml)) xml = "<Conversation>" + xml + "</Conversation>";
  auto root = std::make_unique<FileRoot>(schemas);
  // The parser takes the root over; this pointer still reaches the collected records, but only
  // while `parser` lives.
  FileRoot* keep = root.get();
  auto parser = newQcfParser(std::move(root), nullptr);
  // The added opening tag holds no line break, so reported lines match those of the file.
  parser->setOrigin(XtagInfo("", path, 1));
  try {
    // The whole text goes in as one piece; the empty second call ends the input, so an element
    // left open is reported too.
    if (!parser->parse(xml.data(), xml.size(), false) || !parser->parse("", 0, true))
      throw std::runtime_error(path + ": XML error: " + parser->readerError());
  } catch (const AssertionException& e) {
    throw std::runtime_error(path + ":" + std::to_string(e.info().line) + ": " + e.info().text);
  }
  return keep->take();
}

}  // namespace ks::tools
