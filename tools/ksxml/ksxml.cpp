// ksxml: reads conversation streams and scripts and shows or rewrites their
// records.
//
//   ksxml dump [--chunk N] FILE|-        each top-level record in log form
//   ksxml roundtrip [--chunk N] FILE|-   each record composed back, as a stream
//
// FILE is a conversation stream, or a script (an XML document whose root is
// Conversation); a script's records come back as a stream too.
//
// Elements are resolved by the named tags of every protocol linked in, then
// by record type name, then by a protocol's catch-all entry. Errors go to
// standard error and end the program with status 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <log4cplus/consoleappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>

#include "codingutil/CodingUtilRecords.gen.h"
#include "controlcenter/ControlCenterRecords.h"
#include "cvcore/schema/ImageProcessRecords.gen.h"
#include "domainschema/DomainSchema.h"
#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "kscore/conversation/QcfParser.h"
#include "kscore/records/RecordTraits.h"
#include "qcfloader/protocols/LoaderRecords.gen.h"
#include "qcfloader/protocols/LogRecords.gen.h"
#include "qcfloader/protocols/ProcessAgentRecords.gen.h"
#include "qcfloader/protocols/QcfLoaderProtocol.gen.h"
#include "qcfloader/protocols/ResourceRecords.gen.h"
#include "qcfloader/protocols/SocketRecords.gen.h"
#include "kscore/conversation/StreamFeeder.h"
#include "nvrshared/CommandLine.h"

namespace {

using namespace ks;

class Registry final : public XtagRegistrar {
 public:
  void record(XtagSchemaGetter schema) override {
    types_.emplace(schema()->traits()->typeName, schema);
  }
  void protocol(const char*, XtagSchemaGetter tagTable) override { tables_.push_back(tagTable); }

  std::unique_ptr<XtagHandler> make(const std::string& element) const {
    for (XtagSchemaGetter t : tables_)
      if (const AttrDefRec* d = t()->findChild(element)) return d->childSchema()->newRecord();
    if (auto it = types_.find(element); it != types_.end()) return it->second()->newRecord();
    for (XtagSchemaGetter t : tables_)
      if (const AttrDefRec* d = t()->defaultChild()) return d->childSchema()->newRecord();
    return nullptr;
  }

 private:
  std::vector<XtagSchemaGetter> tables_;
  std::map<std::string, XtagSchemaGetter> types_;
};

class StdoutSink final : public QcfComposerCallback {
 public:
  void write(const char* data, std::size_t n) override { std::fwrite(data, 1, n, stdout); }
  void flush() override { std::fflush(stdout); }
};

enum class Mode { kDump, kRoundTrip };

// Makes a record for every top-level element and shows it at its end tag.
class ToolRoot final : public XtagHandler {
 public:
  ToolRoot(const Registry& reg, Mode mode) : reg_(reg), mode_(mode) {
    composer_ = newQcfComposer(nullptr, &sink_);
  }

  std::unique_ptr<XtagHandler> createChildHandler(ParseContext& ctx) override {
    // The stream's primed element and a script's document element only wrap
    // the records.
    if (ctx.frame->tag == "Conversation" && ctx.frame->parent && !ctx.frame->parent->parent) return nullptr;
    std::unique_ptr<XtagHandler> rec = reg_.make(ctx.frame->tag);
    if (!rec) {
      const std::string text = "unknown top-level element <" + ctx.frame->tag + ">";
      throw AssertionException(XtagInfo(text, ctx.frame->xtagInfo.source, ctx.frame->xtagInfo.line));
    }
    return rec;
  }

  std::unique_ptr<XtagHandler> endChild(ParseContext&, std::unique_ptr<XtagHandler> child) override {
    if (mode_ == Mode::kDump) {
      std::cout << *child << '\n' << std::flush;
    } else {
      child->compose(*composer_);
      composer_->flush();
    }
    return nullptr;
  }

 private:
  const Registry& reg_;
  Mode mode_;
  StdoutSink sink_;
  std::unique_ptr<QcfComposer> composer_;
};

// What is read and fed at a time.
constexpr std::size_t kBlock = std::size_t{1} << 20;

// Whether the input starts as an XML document rather than a stream.
bool looksLikeDocument(std::string_view text) {
  std::size_t i = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  return text.compare(i, 5, "<?xml") == 0 || text.compare(i, 13, "<Conversation") == 0;
}

int run(Mode mode, std::size_t chunk, const std::string& path) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (path != "-") {
    file.open(path, std::ios::binary);
    if (!file) {
      std::cerr << "ksxml: cannot open " << path << '\n';
      return 1;
    }
    in = &file;
  }
  // The input is read and fed a block at a time, so its size is bounded by
  // nothing but the records in it.
  std::string block(kBlock, '\0');
  auto readBlock = [&]() -> std::string_view {
    in->read(block.data(), static_cast<std::streamsize>(block.size()));
    return std::string_view(block.data(), static_cast<std::size_t>(in->gcount()));
  };
  Registry reg;
  // The named tags of every protocol come first, so register the loader's
  // own protocol before the families it carries.
  registerQcfLoaderProtocol(reg);
  registerKsCoreProtocols(reg);
  registerLoaderRecords(reg);
  registerLogRecords(reg);
  registerResourceRecords(reg);
  registerSocketRecords(reg);
  registerProcessAgentRecords(reg);
  registerCodingUtilRecords(reg);
  registerDomainSchema(reg);
  registerControlCenterRecords(reg);
  registerImageProcessRecords(reg);
  try {
    auto parser = newQcfParser(std::make_unique<ToolRoot>(reg, mode), nullptr);
    XtagInfo origin("", path == "-" ? "<stdin>" : path, 1);
    parser->setOrigin(origin);
    auto xmlError = [&](const std::string& what) {
      return AssertionException(XtagInfo(what + ": " + parser->readerError(), origin.source, 0));
    };
    std::string_view data = readBlock();
    if (looksLikeDocument(data)) {
      for (; !data.empty(); data = readBlock()) {
        const std::size_t piece = chunk == 0 ? data.size() : chunk;
        for (std::size_t at = 0; at < data.size(); at += piece)
          if (!parser->parse(data.data() + at, std::min(piece, data.size() - at), false))
            throw xmlError("XML error in document");
      }
      if (!parser->parse("", 0, true)) throw xmlError("XML error in document");
      return 0;
    }
    parser->parseText("<Conversation>");
    for (; !data.empty(); data = readBlock()) feedStream(*parser, data, chunk);
    // End of input: close an open block and the conversation; whatever is
    // still unfinished then shows as an XML error.
    feedStream(*parser, "~X</Conversation>", 0);
    if (!parser->parse("", 0, true)) throw xmlError("input ends inside an element or binary block");
  } catch (const AssertionException& e) {
    std::fflush(stdout);
    std::cerr << "ksxml: " << assertionText(e) << '\n';
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  log4cplus::Initializer initializer;
  log4cplus::SharedAppenderPtr err(new log4cplus::ConsoleAppender(true, true));
  err->setLayout(std::make_unique<log4cplus::PatternLayout>("%-5p %c - %m%n"));
  log4cplus::Logger::getRoot().addAppender(err);
  log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);

  CLI::App app{"Reads a conversation stream or script and writes it back: \"dump\" one record a line, "
               "\"roundtrip\" as the composer writes it.",
               "ksxml"};
  std::string modeName, path;
  std::size_t chunk = 0;
  app.add_option("MODE", modeName, "dump or roundtrip")->required()->check(CLI::IsMember({"dump", "roundtrip"}));
  app.add_option("FILE", path, "the input, - for standard input")->required();
  app.add_option("--chunk", chunk, "feed the parser N bytes at a time")->check(CLI::PositiveNumber);
  if (std::optional<int> status = ks::parseCommandLine(app, argc, argv)) return *status;
  const Mode mode = modeName == "dump" ? Mode::kDump : Mode::kRoundTrip;
  return run(mode, chunk, path);
}
