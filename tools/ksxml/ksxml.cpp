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
// standard error, saying what the input is not and the byte at which
// reading stopped (found by reading the file again up to there), and end
// the program with status 1.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <log4cplus/initializer.h>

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
#include "tools/common/ConsoleWarnings.h"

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

// An input that is not what it looked like: the parser's reason, or the
// tool's.
struct NotAConversation : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A stream that stops inside a record.
struct CutShort : std::runtime_error {
  CutShort() : std::runtime_error("the stream ends inside a record") {}
};

// Makes a record for every top-level element and shows it at its end tag
// (unless `quiet`: a second reading that only looks for where the first
// stopped).
class ToolRoot final : public XtagHandler {
 public:
  ToolRoot(const Registry& reg, Mode mode, bool quiet) : reg_(reg), mode_(mode), quiet_(quiet) {
    composer_ = newQcfComposer(nullptr, &sink_);
  }

  std::unique_ptr<XtagHandler> createChildHandler(ParseContext& ctx) override {
    // The stream's primed element and a script's document element only wrap
    // the records.
    if (isOutermostConversation(ctx.frame)) return nullptr;
    std::unique_ptr<XtagHandler> rec = reg_.make(ctx.frame->tag);
    if (!rec) {
      const std::string text = "unknown top-level element <" + ctx.frame->tag + ">";
      throw AssertionException(XtagInfo(text, ctx.frame->xtagInfo.source, ctx.frame->xtagInfo.line));
    }
    return rec;
  }

  std::unique_ptr<XtagHandler> endChild(ParseContext&, std::unique_ptr<XtagHandler> child) override {
    if (quiet_) return nullptr;
    if (mode_ == Mode::kDump) {
      std::cout << *child << '\n' << std::flush;
    } else {
      child->compose(*composer_);
      composer_->flush();
    }
    return nullptr;
  }

  // Records hold no text between them: a file with some is something else.
  void characters(ParseContext& ctx, const char* text, std::size_t length) override {
    if (isTextBetweenRecords(ctx.frame, text, length)) throw NotAConversation("text outside any record");
  }

 private:
  const Registry& reg_;
  Mode mode_;
  bool quiet_;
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

// One reading of the input: a script (an XML document) or a stream, fed in
// the pieces given, `chunk` bytes at a time when that is not 0.
class Reading {
 public:
  Reading(const Registry& reg, Mode mode, bool quiet, bool document, std::size_t chunk, const std::string& source)
      : document_(document), chunk_(chunk) {
    parser_ = newQcfParser(std::make_unique<ToolRoot>(reg, mode, quiet), nullptr);
    parser_->setOrigin(XtagInfo("", source, 1));
    if (!document_) parser_->parseText("<Conversation>");
  }

  void feed(std::string_view data) {
    if (!document_) {
      feedStream(*parser_, data, chunk_);
      return;
    }
    const std::size_t piece = chunk_ == 0 ? data.size() : chunk_;
    for (std::size_t at = 0; at < data.size(); at += piece)
      if (!parser_->parse(data.data() + at, std::min(piece, data.size() - at), false))
        throw NotAConversation(parser_->inputFault());
  }

  // The end of the input: a stream's open block and conversation are
  // closed, so whatever is unfinished shows as an XML error.
  void finish() {
    if (document_) {
      if (!parser_->parse("", 0, true)) throw NotAConversation(parser_->inputFault());
      return;
    }
    try {
      feedStream(*parser_, "~X</Conversation>", 0);
      if (parser_->parse("", 0, true)) return;
    } catch (const AssertionException&) {
    }
    throw CutShort();
  }

  // Inside the handler of what feeding raised: what was wrong, the input
  // not being what it looked like, or one of its records breaking its own
  // rules.
  std::string fault() const {
    try {
      throw;
    } catch (const AssertionException& e) {
      if (!parser_->inputFault().empty()) return notOne(parser_->inputFault());
      return "a record it cannot take: " + e.info().text;
    } catch (const NotAConversation& e) {
      return notOne(e.what());
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  std::string notOne(const std::string& why) const {
    return std::string("not a conversation ") + (document_ ? "script" : "stream") + ": " + why;
  }

 private:
  std::unique_ptr<QcfParser> parser_;
  bool document_;
  std::size_t chunk_;
};

// The input from its start, a block at a time; an empty block at its end.
std::function<std::string_view()> blocks(std::istream& in, std::string& block) {
  return [&in, &block]() -> std::string_view {
    if (!in) return {};
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    return std::string_view(block.data(), static_cast<std::size_t>(in.gcount()));
  };
}

// "at byte N" of a file (and its line and column in a script), found by
// reading it again up to the fault, and what is wrong there in `fault`
// (reading a piece whole, the parser may meet a later fault in it first);
// for standard input or a pipe, which cannot be read again from its start,
// the piece that held it. Opening a named pipe again would wait for a
// writer that may never come.
std::string faultPlace(const Registry& reg, Mode mode, bool document, std::size_t chunk, const std::string& path,
                       std::uint64_t pieceStart, std::size_t pieceSize, std::string& fault) {
  const std::string between =
      "between bytes " + std::to_string(pieceStart) + " and " + std::to_string(pieceStart + pieceSize);
  std::error_code ec;
  if (path == "-" || !std::filesystem::is_regular_file(path, ec)) return between;
  std::ifstream again(path, std::ios::binary);
  if (!again) return between;
  std::string block(kBlock, '\0');
  std::unique_ptr<Reading> reading;
  std::uint64_t lines = 1, lineStart = 0, fed = 0;
  const std::optional<std::uint64_t> at =
      findStreamFault(blocks(again, block), pieceStart, [&](std::string_view piece) {
        if (!reading) reading = std::make_unique<Reading>(reg, mode, true, document, chunk, path);
        try {
          reading->feed(piece);
        } catch (...) {
          fault = reading->fault();
          throw;
        }
        for (std::size_t i = 0; i < piece.size(); ++i)
          if (piece[i] == '\n') {
            ++lines;
            lineStart = fed + i + 1;
          }
        fed += piece.size();
      });
  const std::uint64_t byte = at.value_or(pieceStart);
  std::string place = "at byte " + std::to_string(byte);
  if (document && at) place += " (line " + std::to_string(lines) + ", column " + std::to_string(byte - lineStart + 1) + ")";
  return place;
}

int run(Mode mode, std::size_t chunk, const std::string& path) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (path != "-") {
    file.open(path, std::ios::binary);
    if (!file) {
      std::cerr << "ksxml: cannot open " << path << ": " << std::strerror(errno) << '\n';
      return 1;
    }
    // A folder opens as an empty file would, and reads as one without a
    // record.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
      std::cerr << "ksxml: cannot open " << path << ": it is a folder\n";
      return 1;
    }
    in = &file;
  }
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
  // The input is read and fed a block at a time, so its size is bounded by
  // nothing but the records in it.
  std::string block(kBlock, '\0');
  const std::function<std::string_view()> next = blocks(*in, block);
  std::string_view data = next();
  const bool document = looksLikeDocument(data);
  std::uint64_t done = 0;  // bytes fed before the block being fed
  std::string fault;
  bool atEnd = false;
  try {
    Reading reading(reg, mode, false, document, chunk, path == "-" ? "<stdin>" : path);
    try {
      for (; !data.empty(); data = next()) {
        reading.feed(data);
        done += data.size();
      }
      atEnd = true;
      reading.finish();
      return 0;
    } catch (const AssertionException&) {
      fault = reading.fault();
    } catch (const std::exception&) {
      fault = reading.fault();
    }
  } catch (const AssertionException& e) {
    fault = assertionText(e);
  }
  std::fflush(stdout);
  const std::string place = atEnd ? "at its end, byte " + std::to_string(done)
                                  : faultPlace(reg, mode, document, chunk, path, done, data.size(), fault);
  std::cerr << "ksxml: " << (path == "-" ? "standard input" : path) << ": " << fault << "; reading stopped " << place
            << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  log4cplus::Initializer initializer;
  ks::tools::logWarningsToStderr(ks::tools::ParserFaults::kToldByTheTool);

  CLI::App app{"Reads a conversation stream or script and writes it back: \"dump\" one record a line, "
               "\"roundtrip\" as the composer writes it.",
               "ksxml"};
  std::string modeName, path;
  std::size_t chunk = 0;
  app.add_option("MODE", modeName, "dump or roundtrip")->required()->check(CLI::IsMember({"dump", "roundtrip"}));
  app.add_option("FILE", path, "the input, - for standard input")->required();
  app.add_option("--chunk", chunk, "feed the parser N bytes at a time")
      ->check(ks::wholeNumberIn(1, std::numeric_limits<long long>::max(), "a whole number of bytes"));
  app.footer(
      "FILE is a conversation stream, as a connection carries it (a file of media records such as\n"
      "mediaplayer/tests/fixtures/*.zur, which pack-records.py there writes), or a script: an XML document\n"
      "whose root is Conversation (tools/samples/demo.xml). An input that is neither is refused, with\n"
      "what it is not and the byte (in a script also the line and column) at which reading stopped.");
  if (std::optional<int> status = ks::parseCommandLine(app, argc, argv)) return *status;
  const Mode mode = modeName == "dump" ? Mode::kDump : Mode::kRoundTrip;
  return run(mode, chunk, path);
}
