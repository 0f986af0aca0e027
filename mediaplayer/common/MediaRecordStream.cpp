#include "mediaplayer/common/MediaRecordStream.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "kscore/conversation/QcfParser.h"
#include "kscore/records/RootXtagHandlerBase.h"

namespace ks {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

// Top-level elements are the receiver's calls; the surrounding
// "Conversation" element the stream is parsed in is not.
class Root : public RootXtagHandlerBase {
 public:
  explicit Root(MediaRecordReceiver* receiver) : RootXtagHandlerBase(receiver, &MediaTransferProtocol::tagSchema) {}
  std::unique_ptr<XtagHandler> createChildHandler(ParseContext& ctx) override {
    if (ctx.frame && ctx.frame->tag == "Conversation") return nullptr;
    if (isRecord(ctx)) inRecord_ = true;
    return RootXtagHandlerBase::createChildHandler(ctx);
  }
  std::unique_ptr<XtagHandler> endChild(ParseContext& ctx, std::unique_ptr<XtagHandler> child) override {
    if (isRecord(ctx)) inRecord_ = false;
    return RootXtagHandlerBase::endChild(ctx, std::move(child));
  }
  void endUnhandledChild(ParseContext& ctx) override {
    if (isRecord(ctx)) inRecord_ = false;
    RootXtagHandlerBase::endUnhandledChild(ctx);
  }
  // A record has begun and not ended.
  bool inRecord() const { return inRecord_; }

 private:
  // Records are the children of "Conversation", itself below the document.
  static bool isRecord(const ParseContext& ctx) {
    const ParseFrame* parent = ctx.frame ? ctx.frame->parent : nullptr;
    return parent && parent->tag == "Conversation" && parent->parent && !parent->parent->parent;
  }

  bool inRecord_ = false;
};

// Feeds pieces of a stream to one parser and finishes it.
class Feeder {
 public:
  explicit Feeder(MediaRecordReceiver& receiver) {
    auto root = std::make_unique<Root>(&receiver);
    root_ = root.get();
    parser_ = newQcfParser(std::move(root), nullptr);
    parser_->parseText("<Conversation>");
  }
  void feed(const char* data, std::size_t size) {
    for (std::size_t i = size; i-- > 0;) {
      if (!std::isspace(static_cast<unsigned char>(data[i]))) {
        last_ = data[i];
        break;
      }
    }
    ParseBuffer b;
    b.data = data;
    b.length = static_cast<std::int32_t>(size);
    parser_->parseStream(b);
  }
  // Ends the input; the reason when it is not well formed, else empty.
  // Closing tags are not added to input that stops inside a record (begun
  // and not ended, or a start tag not yet closed): they would only turn the
  // cut into a parse error.
  // After a parse failure: the XML reader's reason, if it has one (a bad
  // escape is no fault of the XML).
  std::string readerError() const {
    std::string why = parser_->readerError();
    return why.rfind("<NULL>", 0) == 0 ? std::string() : why;
  }

  std::string finish(const char* what) {
    if (root_->inRecord() || (last_ != '>' && last_ != '\0')) return std::string("the ") + what + " ends inside a record";
    static const char kEnd[] = "~X</Conversation>";
    feed(kEnd, sizeof kEnd - 1);
    if (parser_->parse("", 0, true)) return {};
    return std::string("the ") + what + " is not well formed: " + parser_->readerError();
  }

 private:
  std::unique_ptr<QcfParser> parser_;
  Root* root_ = nullptr;  // owned by the parser
  char last_ = '\0';        // the last byte fed that is not white space
};

// Runs `body` on a feeder, which returns the reason the input is not well
// formed, and turns that or a parse failure into the error text.
template <typename F>
bool guarded(MediaRecordReceiver& receiver, std::string* error, F&& body) {
  std::string reason;
  try {
    Feeder f(receiver);
    try {
      reason = body(f);
    } catch (const AssertionException& e) {
      reason = assertionText(e);
      if (const std::string why = f.readerError(); !why.empty()) reason += ": " + why;
    }
  } catch (const AssertionException& e) {
    reason = assertionText(e);
  }
  if (reason.empty()) return true;
  if (error) *error = std::move(reason);
  return false;
}

}  // namespace

bool MediaRecordStream::parse(std::string_view stream, MediaRecordReceiver& receiver, std::string* error,
                              const Progress& progress) {
  return guarded(receiver, error, [&](Feeder& f) {
    for (std::size_t at = 0; at < stream.size(); at += kChunk) {
      const std::size_t n = std::min(kChunk, stream.size() - at);
      f.feed(stream.data() + at, n);
      if (progress) progress(at + n, stream.size());
    }
    return f.finish("stream");
  });
}

bool MediaRecordStream::readFile(const std::string& path, MediaRecordReceiver& receiver, std::string* error,
                                 const Progress& progress) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  in.seekg(0, std::ios::end);
  const auto total = static_cast<std::size_t>(std::max<std::streamoff>(0, in.tellg()));
  in.seekg(0);
  return guarded(receiver, error, [&](Feeder& f) {
    std::string chunk(kChunk, '\0');
    std::size_t done = 0;
    while (in) {
      in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      const auto n = static_cast<std::size_t>(in.gcount());
      if (n == 0) break;
      f.feed(chunk.data(), n);
      done += n;
      if (progress) progress(done, total);
    }
    return f.finish("file");
  });
}

}  // namespace ks
