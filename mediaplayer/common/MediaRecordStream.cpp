#include "mediaplayer/common/MediaRecordStream.h"

#include <algorithm>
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
    return RootXtagHandlerBase::createChildHandler(ctx);
  }
};

// Feeds pieces of a stream to one parser and finishes it.
class Feeder {
 public:
  explicit Feeder(MediaRecordReceiver& receiver) : parser_(newQcfParser(std::make_unique<Root>(&receiver), nullptr)) {
    parser_->parseText("<Conversation>");
  }
  void feed(const char* data, std::size_t size) {
    ParseBuffer b;
    b.data = data;
    b.length = static_cast<std::int32_t>(size);
    parser_->parseStream(b);
  }
  bool finish() {
    static const char kEnd[] = "~X</Conversation>";
    feed(kEnd, sizeof kEnd - 1);
    return parser_->parse("", 0, true);
  }

 private:
  std::unique_ptr<QcfParser> parser_;
};

// Runs `body` and turns a parse failure into the error text.
template <typename F>
bool guarded(std::string* error, F&& body) {
  try {
    if (body()) return true;
    if (error) *error = "the stream ends inside an element or binary block";
  } catch (const AssertionException& e) {
    if (error) *error = assertionText(e);
  }
  return false;
}

}  // namespace

bool MediaRecordStream::parse(std::string_view stream, MediaRecordReceiver& receiver, std::string* error,
                              const Progress& progress) {
  return guarded(error, [&] {
    Feeder f(receiver);
    for (std::size_t at = 0; at < stream.size(); at += kChunk) {
      const std::size_t n = std::min(kChunk, stream.size() - at);
      f.feed(stream.data() + at, n);
      if (progress) progress(at + n, stream.size());
    }
    return f.finish();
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
  return guarded(error, [&] {
    Feeder f(receiver);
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
    return f.finish();
  });
}

}  // namespace ks
