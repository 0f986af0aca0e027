#include "mediaplayer/common/MediaRecordStream.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>

#include "kscore/logging/LogText.h"
#include "kscore/conversation/QcfParser.h"
#include "kscore/conversation/StreamFeeder.h"
#include "kscore/records/RootXtagHandlerBase.h"

namespace ks {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

// Text between records that is not white space: the input is something
// else than records (a text file, a picture).
class TextOutsideRecords : public std::exception {
 public:
  const char* what() const noexcept override { return "text outside any record"; }
};

// Top-level elements are the receiver's calls; the surrounding
// "Conversation" element the stream is parsed in is not.
class Root : public RootXtagHandlerBase {
 public:
  explicit Root(MediaRecordReceiver* receiver) : RootXtagHandlerBase(receiver, &MediaTransferProtocol::tagSchema) {}
  std::unique_ptr<XtagHandler> createChildHandler(ParseContext& ctx) override {
    if (isOutermostConversation(ctx.frame)) return nullptr;
    if (isRecord(ctx)) inRecord_ = true;
    std::unique_ptr<XtagHandler> child = RootXtagHandlerBase::createChildHandler(ctx);
    if (isRecord(ctx) && child) ++records_;
    if (isRecord(ctx) && !child && firstOther_.empty()) firstOther_ = ctx.frame->tag;
    return child;
  }
  std::unique_ptr<XtagHandler> endChild(ParseContext& ctx, std::unique_ptr<XtagHandler> child) override {
    if (isRecord(ctx)) inRecord_ = false;
    return RootXtagHandlerBase::endChild(ctx, std::move(child));
  }
  void endUnhandledChild(ParseContext& ctx) override {
    if (isRecord(ctx)) inRecord_ = false;
    RootXtagHandlerBase::endUnhandledChild(ctx);
  }
  void characters(ParseContext& ctx, const char* text, std::size_t length) override {
    if (isTextBetweenRecords(ctx.frame, text, length)) throw TextOutsideRecords();
    RootXtagHandlerBase::characters(ctx, text, length);
  }
  // A record has begun and not ended.
  bool inRecord() const { return inRecord_; }
  // Records of the media protocol begun so far, and the tag of the first
  // top-level element that was none.
  int records() const { return records_; }
  const std::string& firstOther() const { return firstOther_; }

 private:
  // Records are the children of the "Conversation" element the stream is
  // read in.
  static bool isRecord(const ParseContext& ctx) { return ctx.frame && isOutermostConversation(ctx.frame->parent); }

  bool inRecord_ = false;
  int records_ = 0;
  std::string firstOther_;
};

// Feeds pieces of a stream to one parser and finishes it.
class Feeder {
 public:
  explicit Feeder(MediaRecordReceiver& receiver) {
    auto root = std::make_unique<Root>(&receiver);
    root_ = root.get();
    parser_ = newQcfParser(std::move(root), nullptr);
  }
  void feed(std::string_view data) {
    for (std::size_t i = data.size(); i-- > 0;) {
      if (!std::isspace(static_cast<unsigned char>(data[i]))) {
        last_ = data[i];
        break;
      }
    }
    if (!primed_) data = feedProlog(data);
    if (!data.empty()) feedStream(*parser_, data, 0);
  }
  // Inside the handler of what feeding raised: what was wrong with the
  // input.
  std::string fault() const {
    try {
      throw;
    } catch (const AssertionException& e) {
      const std::string why = parser_->inputFault();
      return why.empty() ? assertionText(e) : why;
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  // Ends the input; the reason when it is not whole records, else empty.
  // `cut` tells an input that stops inside a record (begun and not ended,
  // or a start tag not yet closed): closing tags are not added to it, they
  // would only turn the cut into a parse error.
  std::string finish(bool* cut) {
    *cut = root_->inRecord() || (last_ != '>' && last_ != '\0');
    if (*cut) return "it ends inside a record";
    static const char kEnd[] = "~X</Conversation>";
    feed(std::string_view(kEnd, sizeof kEnd - 1));
    if (!parser_->parse("", 0, true)) return parser_->inputFault();
    if (root_->records() == 0 && !root_->firstOther().empty())
      return "no MediaSegment or MS in it, only other elements (the first <" + logSafe(root_->firstOther(), 60) + ">)";
    return {};
  }

 private:
  // The XML reader takes a byte order mark and a declaration (every script
  // opens with one) only at the very start of its input: they go in before
  // the element the records are read in, which follows them. Takes what of
  // `data` is theirs, a byte at a time while it is not yet known whether
  // they are there, and gives back the rest.
  std::string_view feedProlog(std::string_view data) {
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    static constexpr std::string_view kDeclaration = "<?xml";
    while (!primed_ && !data.empty()) {
      if (inDeclaration_) {
        // Its end is its first '>'; one that is not "?>" is the reader's to refuse.
        const std::size_t end = data.find('>');
        const std::size_t length = end == std::string_view::npos ? data.size() : end + 1;
        feedStream(*parser_, data.substr(0, length), 0);
        data.remove_prefix(length);
        if (end != std::string_view::npos) prime();
        continue;
      }
      head_ += data.front();
      data.remove_prefix(1);
      const std::string_view head = head_;
      const std::string_view afterBom = head.substr(head.compare(0, kBom.size(), kBom) == 0 ? kBom.size() : 0);
      if (afterBom == kDeclaration) {
        feedStream(*parser_, head, 0);
        inDeclaration_ = true;
        head_.clear();
      } else if (!kBom.starts_with(head) && !kDeclaration.starts_with(afterBom)) {
        const std::size_t bom = head.size() - afterBom.size();
        if (bom > 0) feedStream(*parser_, head.substr(0, bom), 0);
        prime();
        feedStream(*parser_, afterBom, 0);
        head_.clear();
      }
    }
    return data;
  }
  void prime() {
    primed_ = true;
    parser_->parseText("<Conversation>");
  }

  std::unique_ptr<QcfParser> parser_;
  Root* root_ = nullptr;  // owned by the parser
  char last_ = '\0';        // the last byte fed that is not white space
  bool primed_ = false;     // the records' element has gone in
  bool inDeclaration_ = false;
  std::string head_;  // the first bytes, while they may still open a prolog
};

// Takes every record and keeps none: the receiver of a second reading that
// only looks for where the first one stopped.
class DroppingReceiver final : public MediaRecordReceiver {
 public:
  void MediaSegment(std::unique_ptr<MediaSegmentRec>) override {}
  void MediaSample(std::unique_ptr<MediaSampleRec>) override {}
};

// The pieces of a stream from its start, an empty one at its end; null
// when the stream cannot be read.
using PieceReader = std::function<std::string_view()>;
using StreamOpener = std::function<PieceReader()>;

// Reads the stream `open` gives into `receiver`. On a fault the error says
// what the input is not and the byte at which reading stopped; records
// before the fault have been delivered.
bool readRecords(const StreamOpener& open, std::size_t total, const char* what, MediaRecordReceiver& receiver,
                 std::string* error, const MediaRecordStream::Progress& progress) {
  std::string reason;
  bool cut = false;
  bool atEnd = false;
  std::uint64_t done = 0;  // bytes fed before the piece that failed
  try {
    Feeder f(receiver);
    try {
      const PieceReader next = open();
      for (std::string_view piece = next(); !piece.empty(); piece = next()) {
        f.feed(piece);
        done += piece.size();
        if (progress) progress(done, total);
      }
      atEnd = true;
      reason = f.finish(&cut);
    } catch (const AssertionException&) {
      reason = f.fault();
    } catch (const std::exception&) {
      reason = f.fault();
    }
  } catch (const AssertionException& e) {
    reason = assertionText(e);
  }
  if (reason.empty()) return true;
  std::uint64_t stopped = done;
  if (!atEnd) {
    // The fault named is the one at the byte found: reading a piece whole,
    // the parser may meet a later fault in it first.
    DroppingReceiver nothing;
    std::unique_ptr<Feeder> again;
    stopped = findStreamFault(open(), done, [&](std::string_view piece) {
                if (!again) again = std::make_unique<Feeder>(nothing);
                try {
                  again->feed(piece);
                } catch (...) {
                  reason = again->fault();
                  throw;
                }
              }).value_or(done);
  }
  if (!error) return false;
  const std::string where = "; reading stopped at byte " + std::to_string(stopped);
  if (cut)
    *error = std::string("the ") + what + " ends inside a record" + where + ", its end";
  else
    *error = std::string("not a ") + what + " of media records: " + reason + where;
  return false;
}

}  // namespace

bool MediaRecordStream::parse(std::string_view stream, MediaRecordReceiver& receiver, std::string* error,
                              const Progress& progress) {
  const StreamOpener open = [stream] {
    return [stream, at = std::size_t{0}]() mutable {
      const std::string_view piece = stream.substr(at, std::min(kChunk, stream.size() - at));
      at += piece.size();
      return piece;
    };
  };
  return readRecords(open, stream.size(), "stream", receiver, error, progress);
}

bool MediaRecordStream::readFile(const std::string& path, MediaRecordReceiver& receiver, std::string* error,
                                 const Progress& progress) {
  auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
  if (!*in) {
    if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  // A folder opens as an empty file would, and reads as one without a record.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    if (error) *error = "cannot open " + path + ": it is a folder";
    return false;
  }
  in->seekg(0, std::ios::end);
  const auto total = static_cast<std::size_t>(std::max<std::streamoff>(0, in->tellg()));
  // Each reading goes from the start of the file; a second one only when the
  // first met a fault.
  const StreamOpener open = [in] {
    in->clear();
    in->seekg(0);
    auto chunk = std::make_shared<std::string>(kChunk, '\0');
    return [in, chunk]() -> std::string_view {
      if (!*in) return {};
      in->read(chunk->data(), static_cast<std::streamsize>(chunk->size()));
      return std::string_view(chunk->data(), static_cast<std::size_t>(in->gcount()));
    };
  };
  return readRecords(open, total, "file", receiver, error, progress);
}

}  // namespace ks
