#include "kscore/conversation/QcfParser.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "kscore/logging/KsLog.h"
#include "kscore/logging/LogText.h"
#include "kscore/conversation/FileOpenException.h"
#include "kscore/conversation/KsFile.h"
#include "kscore/conversation/ScriptSyntaxException.h"
#include "kscore/markup/MarkupScanner.h"
#include "kscore/markup/XmlComposer.h"
#include "kscore/markup/XmlParser.h"
#include "kscore/markup/XmlReaderHeld.h"

namespace ks {
namespace {

constexpr std::int64_t kResourceLimit = 20000000;

// One byte of the input as an error names it: a byte past ASCII in hex
// too, since alone (a byte of a picture, half of a UTF-8 sequence) it is
// no text and would reach the console raw.
std::string byteText(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x80) return logSafe(std::string_view(&c, 1));
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string("\\x") + kHex[u >> 4] + kHex[u & 0xF];
}

}  // namespace

std::unique_ptr<std::string> QcfParserCallback::loadScriptResource(const std::string& name) {
  return loadResource(name);
}

std::unique_ptr<std::string> loadResource(const std::string& name, std::string* why) {
  std::string reason;
  try {
    auto rec = newOpenFileRec();
    rec->FileName = name;
    rec->OpenExisting = true;
    rec->ReadOnly = true;
    std::unique_ptr<KsFile> file = newKsFile(std::move(rec));
    const std::int64_t size = file->size();
    if (size >= kResourceLimit) {
      reason = "it is larger than " + std::to_string(kResourceLimit - 1) + " bytes";
      KS_FAIL_LOG(coreLogger(), "sz < 20000000 && \"Resource too large\"", size);
    }
    auto text = std::make_unique<std::string>(static_cast<std::size_t>(size), '\0');
    std::uint32_t got = 0;
    if (size > 0) file->read(text->data(), static_cast<std::uint32_t>(size), &got);
    text->resize(got);
    file->close();
    return text;
  } catch (const FileIOException& e) {
    LOG4CPLUS_WARN(coreLogger(), "Error in loadResource(): " << name << ", error: " << assertionText(e)
                                                             << (e.reason().empty() ? "" : ", reason: ")
                                                             << e.reason());
    reason = e.reason();
  } catch (const AssertionException& e) {
    LOG4CPLUS_WARN(coreLogger(), "Error in loadResource(): " << name << ", error: " << assertionText(e));
  }
  if (why) *why = reason.empty() ? "it cannot be read" : reason;
  return nullptr;
}

namespace {

class QcfParserImpl final : public QcfParser {
 public:
  QcfParserImpl(std::unique_ptr<XtagHandler> root, QcfParserCallback* callback)
      : events_(this), facet_(this), external_(callback) {
    auto frame = std::make_unique<ParseFrame>();
    frame->tag = "<Root>";
    frame->handler = std::move(root);
    current_ = frame->handler.get();
    frames_.push_back(std::move(frame));
    reset();
  }

  ~QcfParserImpl() override {
    reader_.reset();
    while (!frames_.empty()) frames_.pop_back();
  }

  void setOrigin(const XtagInfo& origin) override {
    source_ = origin.source;
    lineOffset_ = origin.line - 1;
  }

  void setElementLines(const std::vector<std::int32_t>* lines) override {
    elementLines_ = lines;
    nextElement_ = 0;
  }

  void executeFile(const std::string& name) override {
    lineOffset_ = 0;
    setElementLines(nullptr);
    source_ = name;
    std::unique_ptr<std::string> text;
    if (external_) text = external_->loadScriptResource(name);
    std::string why;
    if (!text) text = loadResource(name, &why);
    if (!text) {
      static constexpr char kFailed[] = "buf.get() && \"Load resource failed in executeFile()\"";
      LOG4CPLUS_ERROR(loaderLogger(), kFailed << ": " << name);
      KS_FAIL_OPEN(kFailed, why, name);
    }
    std::unique_ptr<XmlParser> reader = newXmlParser(&events_);
    ActiveReader scope(this, reader.get());
    if (!reader->parse(text->data(), text->size(), true)) {
      static constexpr char kFailed[] = "parser->parse(buf->c_str(), buf->length(), 1) && \"parse error!\"";
      LOG4CPLUS_ERROR(loaderLogger(), kFailed << ": " << reader->errorString() << ", at line: " << reader->currentLine());
      throw ScriptSyntaxException(XtagInfo(kFailed, KS_ASSERT_SOURCE, __LINE__), name, reader->currentLine(),
                                  reader->errorString());
    }
  }

  bool parseText(const char* text) override { return parse(text, std::strlen(text), false); }

  bool parse(const char* text, std::size_t length, bool isFinal) override {
    ActiveReader scope(this, reader_.get());
    // Text a stream left waiting comes first; what is given here is whole
    // pieces of XML, which the scanner need not follow.
    if (!pending_.empty() && !reader_->parse(pending_.data(), pending_.size(), false)) {
      fault_ = reader_->errorString();
      forgetPending();
      return false;
    }
    forgetPending();
    if (reader_->parse(text, length, isFinal) != 0) return true;
    fault_ = reader_->errorString();
    return false;
  }

  std::string readerError() const override {
    return std::string(reader_->errorString()) + ", at line: " + std::to_string(reader_->currentLine());
  }

  void reset() override {
    if (reader_) retiredCost_ += reader_->scannedBytes();
    reader_ = newXmlParser(&events_);
    while (frames_.size() > 1) frames_.pop_back();
    current_ = frames_.front()->nearestHandler();
    lineOffset_ = 0;
    setElementLines(nullptr);
    state_ = kXml;
    forgetPending();
    recordBytes_ = 0;
    fault_.clear();
  }

  std::string inputFault() const override { return fault_; }

  void parseStream(ParseBuffer& b) override {
    const char* d = b.data;
    const std::int32_t len = b.length;
    std::int32_t p = b.position;
    std::int32_t i = p;
    ActiveReader scope(this, reader_.get());
    while (running_ && i < len) {
      switch (state_) {
        case kXml: {
          const char* hit = static_cast<const char*>(std::memchr(d + i, '~', static_cast<std::size_t>(len - i)));
          const std::int32_t k = hit ? static_cast<std::int32_t>(hit - d) : len;
          const std::size_t run = static_cast<std::size_t>(k - i);
          const std::size_t taken = takeXml(d + i, run, b, p);
          if (taken < run) {
            // A handler stopped the parse inside the run.
            i += static_cast<std::int32_t>(taken);
            p = i;
            break;
          }
          if (k == len) {
            i = p = len;
            break;
          }
          state_ = kAfterTilde;
          i = p = k + 1;
          break;
        }
        case kBinary: {
          const char* hit = static_cast<const char*>(std::memchr(d + i, '~', static_cast<std::size_t>(len - i)));
          if (!hit) {
            i = len;
            break;
          }
          const std::int32_t k = static_cast<std::int32_t>(hit - d);
          if (k + 1 < len && d[k + 1] == '2') {
            // An escaped data tilde: the run and the tilde itself are
            // contiguous in the input, so they go in one piece.
            deliverBinary(d + p, static_cast<std::size_t>(k + 1 - p));
            p = k + 2;
            i = p;
            break;
          }
          if (k > p) deliverBinary(d + p, static_cast<std::size_t>(k - p));
          p = k + 1;
          i = p;
          state_ = kAfterTilde;
          break;
        }
        case kAfterTilde: {
          const char c = d[i];
          std::int32_t n = i + 1;
          switch (c) {
            case '1':
              takeXml("~", 1, b, p);
              state_ = kXml;
              break;
            case '2':
              // Binary bytes belong to the element the text before them
              // opened: that text goes to the reader first.
              handOverPending(false, b, p);
              deliverBinary("~", 1);
              state_ = kBinary;
              break;
            case 'B':
              handOverPending(false, b, p);
              state_ = kBinary;
              break;
            case 'X': state_ = kXml; break;
            default:
              // The text before the escape is read first, as it would be had
              // the input been cut just before it: a fault there comes first
              // in the stream, and so the stream stops at the same byte
              // however it is split.
              handOverPending(true, b, p);
              if (!running_) {
                n = i;  // the escape is met again when the parse goes on
                break;
              }
              b.position = i;
              fault_ = "an undefined escape \"~" + byteText(c) + "\"";
              KS_FAIL_LOG(loaderLogger(), "0 && \"Invalid escape character\"",
                          static_cast<int>(static_cast<signed char>(c)) << ", state: " << 2);
          }
          p = n;
          i = n;
          break;
        }
      }
    }
    if (running_) {
      if (i > p && state_ == kBinary) deliverBinary(d + p, static_cast<std::size_t>(i - p));
      p = i;
      handOverPending(true, b, p);
    } else {
      b.stopped = 1;
    }
    b.position = p;
  }

  void setRunning(bool running) override { running_ = running; }

  void setElementLimit(std::size_t bytes, std::string name) override {
    elementLimit_ = bytes;
    limitName_ = std::move(name);
  }

  void setBinaryLimit(std::size_t bytes, std::string name) override {
    binaryLimit_ = bytes;
    binaryLimitName_ = std::move(name);
  }

  std::uint64_t readCost() const override { return retiredCost_ + reader_->scannedBytes() + pendingWork_; }

  std::size_t heldBytes() const override {
    // What is allocated, not what is filled: a buffer grown by appends
    // holds up to twice what it was given. What waits here for the end of
    // unfinished markup, and what the XML reader keeps (its copy of the
    // markup it was handed).
    std::size_t held = pending_.capacity() + xmlReaderHeldBytes(*reader_);
    // The stream's and the conversation's frames hold no record.
    if (frames_.size() > 2) {
      // Markup and text are kept twice: by the records (as fields) and by
      // the frames, as read.
      held += recordBytes_;
      for (std::size_t k = 2; k < frames_.size(); ++k) {
        const ParseFrame& f = *frames_[k];
        held += f.text.capacity() + f.tag.capacity();
        for (const std::string& a : f.attributes) held += a.capacity();
        held += std::max(f.binaryBytes, k < bodyCapacity_.size() ? bodyCapacity_[k] : 0);
      }
    }
    return held;
  }

  XtagInfo currentPosition() const override { return XtagInfo(currentTag_, source_, currentLine_); }

 private:
  enum EscapeState { kXml = 0, kBinary = 1, kAfterTilde = 2 };

  // Receives the XML reader's events. Readers are told apart by the parser
  // itself (activeReader_), since executeFile runs a second one.
  class Events final : public XmlParserCallback {
   public:
    explicit Events(QcfParserImpl* owner) : owner_(owner) {}
    void setParser(XmlParser*) override {}
    void startElement(const char* name, const char** attributes) override { owner_->onStart(name, attributes); }
    void endElement(const char*) override { owner_->onEnd(); }
    void characters(const char* text, int length) override {
      owner_->onCharacters(text, static_cast<std::size_t>(length));
    }

   private:
    QcfParserImpl* owner_;
  };

  class Facet final : public QcfParserCallback {
   public:
    explicit Facet(QcfParserImpl* owner) : owner_(owner) {}
    std::string filterText(const std::string& value) override {
      return owner_->external_ ? owner_->external_->filterText(value) : value;
    }
    bool filtersText() const override { return owner_->external_ && owner_->external_->filtersText(); }

   private:
    QcfParserImpl* owner_;
  };

  struct ActiveReader {
    ActiveReader(QcfParserImpl* o, XmlParser* r) : owner(o), saved(o->activeReader_) { o->activeReader_ = r; }
    ~ActiveReader() { owner->activeReader_ = saved; }
    QcfParserImpl* owner;
    XmlParser* saved;
  };

  ParseContext context(ParseFrame* f) { return ParseContext{f, &facet_}; }

  // Takes a run of XML text: markup that ends in it goes to the reader at
  // once, with the text before it; the rest waits in pending_. Returns the
  // bytes taken, fewer when a handler stopped the parse.
  std::size_t takeXml(const char* s, std::size_t n, ParseBuffer& b, std::int32_t p) {
    const char* const end = s + n;
    const char* from = s;  // first byte neither pending nor handed over
    const char* at = s;
    while (at < end) {
      MarkupScanner::Boundary boundary;
      const char* q = scanner_.next(at, end, &boundary);
      if (boundary == MarkupScanner::Boundary::kBegins) {
        markupAt_ = pending_.size() + static_cast<std::size_t>(q - 1 - from);
        markupFed_ = false;
        markupBytes_ = 1;
      } else if (boundary == MarkupScanner::Boundary::kEnds) {
        if (pending_.empty()) {
          parseXml(from, static_cast<std::size_t>(q - from), b, p);
        } else {
          appendPending(from, static_cast<std::size_t>(q - from));
          parseXml(pending_.data(), pending_.size(), b, p);
          clearPending();
        }
        markupFed_ = false;
        markupBytes_ = 0;
        from = q;
        if (!running_) return static_cast<std::size_t>(q - s);
      } else if (scanner_.inMarkup()) {
        markupBytes_ += static_cast<std::size_t>(q - at);
      }
      at = q;
    }
    if (elementLimit_ != 0 && scanner_.inMarkup() && markupBytes_ > elementLimit_) overLimit(markupBytes_);
    appendPending(from, static_cast<std::size_t>(end - from));
    return n;
  }

  // Hands the reader what waits: all of it outside markup. Of unfinished
  // markup, the first piece goes at the end of an input (so what is wrong
  // with it shows at once) and the rest when the markup ends: the reader
  // then goes through the markup twice, not once per piece.
  void handOverPending(bool endOfInput, ParseBuffer& b, std::int32_t p) {
    if (pending_.empty()) return;
    if (!scanner_.inMarkup() || (endOfInput && !markupFed_)) {
      markupFed_ = scanner_.inMarkup();
      std::string text;
      text.swap(pending_);
      markupAt_ = 0;
      parseXml(text.data(), text.size(), b, p);
      if (pending_.empty()) {
        pending_.swap(text);
        clearPending();
      }
      return;
    }
    if (markupAt_ == 0) return;
    parseXml(pending_.data(), markupAt_, b, p);
    pending_.erase(0, markupAt_);
    pendingWork_ += pending_.size();
    markupAt_ = 0;
  }

  void appendPending(const char* data, std::size_t n) {
    if (n == 0) return;
    pending_.append(data, n);
    pendingWork_ += n;
  }

  // Empty, keeping a small capacity for the next pieces; what a large
  // record grew goes back.
  void clearPending() {
    if (pending_.capacity() > kKeptPendingBytes)
      std::string().swap(pending_);
    else
      pending_.clear();
  }

  void forgetPending() {
    clearPending();
    scanner_.reset();
    markupAt_ = 0;
    markupFed_ = false;
    markupBytes_ = 0;
  }

  void parseXml(const char* data, std::size_t n, ParseBuffer& b, std::int32_t p) {
    if (!reader_->parse(data, n, false)) {
      b.position = p;
      fault_ = reader_->errorString();
      KS_FAIL_LOG(loaderLogger(), "parser->parse(buf, len, 0) && \"parse error!\"",
                  reader_->errorString() << ", at line: " << reader_->currentLine());
    }
  }

  [[noreturn]] void overLimit(std::size_t bytes) const {
    throw std::length_error("element of more than " + std::to_string(elementLimit_) + " bytes (" + limitName_ +
                            "): " + std::to_string(bytes) + " bytes");
  }

  [[noreturn]] void overBinaryLimit(std::size_t bytes) const {
    throw std::length_error("binary body of more than " + std::to_string(binaryLimit_) + " bytes (" +
                            binaryLimitName_ + "): " + std::to_string(bytes) + " bytes");
  }

  // Counts what one record brings into the parser's memory.
  void countRecordBytes(std::size_t n) {
    if (elementLimit_ == 0 || frames_.size() < 3) return;
    recordBytes_ += n;
    if (recordBytes_ > elementLimit_) overLimit(recordBytes_);
  }

  void deliverBinary(const char* data, std::size_t n) {
    ParseFrame* top = frames_.back().get();
    XtagHandler* h = top->handler ? top->handler.get() : top->parentHandler;
    if (!h) return;
    // Checked before the handler grows its body by the piece. The
    // stream's outermost frames keep nothing of what they are given.
    if (binaryLimit_ != 0 && frames_.size() > 2) {
      if (n > binaryLimit_ - std::min(binaryLimit_, top->binaryBytes)) overBinaryLimit(top->binaryBytes + n);
      top->binaryBytes += n;
      bodyGrew(frames_.size() - 1, top->binaryBytes);
    }
    ParseContext ctx = context(top);
    h->binaryData(ctx, data, n);
  }

  std::unique_ptr<ParseFrame> newFrame() {
    if (pool_.empty()) return std::make_unique<ParseFrame>();
    std::unique_ptr<ParseFrame> f = std::move(pool_.back());
    pool_.pop_back();
    return f;
  }

  void recycle(std::unique_ptr<ParseFrame> f) {
    // A frame that held a large element goes, so its memory goes back.
    std::size_t held = f->text.capacity() + f->tag.capacity();
    for (const std::string& a : f->attributes) held += a.capacity();
    if (pool_.size() >= kPoolLimit || held > kRecycledFrameBytes) return;
    f->handler.reset();
    f->parent = nullptr;
    f->parentHandler = nullptr;
    f->text.clear();
    f->ended = false;
    f->childCount = 0;
    f->binaryBytes = 0;
    pool_.push_back(std::move(f));
  }

  void onStart(const char* name, const char** atts) {
    currentLine_ = (activeReader_ ? activeReader_->currentLine() : 0) + lineOffset_;
    if (elementLines_ && frames_.size() >= 2) {
      if (nextElement_ < elementLines_->size()) currentLine_ = (*elementLines_)[nextElement_];
      ++nextElement_;
    }
    ParseFrame* top = frames_.back().get();
    if (frames_.size() == 2) recordBytes_ = 0;
    std::unique_ptr<ParseFrame> f = newFrame();
    f->parent = top;
    ++top->childCount;
    f->tag.assign(name);
    f->xtagInfo.text = f->tag;
    f->xtagInfo.source = source_;
    f->xtagInfo.line = currentLine_;
    std::size_t n = 0;
    while (atts[n]) ++n;
    f->attributes.resize(n);
    for (std::size_t k = 0; k < n; ++k) f->attributes[k].assign(atts[k]);
    currentTag_ = f->tag;
    if (elementLimit_ != 0 && frames_.size() >= 2) {
      std::size_t bytes = f->tag.size();
      for (const std::string& a : f->attributes) bytes += a.size();
      recordBytes_ += bytes;
      if (recordBytes_ > elementLimit_) overLimit(recordBytes_);
    }
    ParseContext ctx = context(f.get());
    if (current_) f->handler = current_->createChildHandler(ctx);
    // A shell's router may already have named the root handler that gets
    // the finished record.
    if (!f->parentHandler) f->parentHandler = current_;
    if (f->handler) {
      f->handler->setXtagInfo(f->xtagInfo);
      f->handler->beginElement(ctx);
    } else if (current_) {
      current_->beginUnhandledChild(ctx);
    }
    frames_.push_back(std::move(f));
    if (bodyCapacity_.size() >= frames_.size()) bodyCapacity_[frames_.size() - 1] = 0;
    current_ = frames_.back()->nearestHandler();
  }

  // A body grown by appends to `bytes`, as a record's is: its buffer
  // doubles whenever it is full, and so holds up to twice its bytes.
  void bodyGrew(std::size_t depth, std::size_t bytes) {
    if (bodyCapacity_.size() <= depth) bodyCapacity_.resize(depth + 1, 0);
    std::size_t& capacity = bodyCapacity_[depth];
    if (bytes > capacity) capacity = std::max(bytes, 2 * capacity);
  }

  void onEnd() {
    if (frames_.size() <= 1) return;
    frames_.back()->ended = true;
    std::unique_ptr<ParseFrame> f = std::move(frames_.back());
    frames_.pop_back();
    // An element without a handler gave its binary bytes to the one that
    // holds it, whose body they joined.
    if (!f->handler && frames_.size() > 2) {
      ParseFrame* holder = frames_.back().get();
      holder->binaryBytes += f->binaryBytes;
      if (binaryLimit_ != 0 && holder->binaryBytes > binaryLimit_) overBinaryLimit(holder->binaryBytes);
      bodyGrew(frames_.size() - 1, holder->binaryBytes);
    }
    current_ = frames_.back()->nearestHandler();
    // What fails from here on fails for the element that ends.
    currentTag_ = f->xtagInfo.text;
    currentLine_ = f->xtagInfo.line;
    ParseContext ctx = context(f.get());
    if (f->handler) {
      f->handler->endElement(ctx);
      std::unique_ptr<XtagHandler> untaken = f->parentHandler->endChild(ctx, std::move(f->handler));
      untaken.reset();
    } else if (f->parentHandler) {
      f->parentHandler->endUnhandledChild(ctx);
    }
    recycle(std::move(f));
  }

  void onCharacters(const char* text, std::size_t n) {
    countRecordBytes(n);
    ParseFrame* top = frames_.back().get();
    // The stream's and the script's outermost elements live as long as their
    // input; keeping their whitespace would grow without bound.
    if (frames_.size() > 2) top->text.append(text, n);
    XtagHandler* h = top->handler ? top->handler.get() : top->parentHandler;
    if (!h) return;
    ParseContext ctx = context(top);
    h->characters(ctx, text, n);
  }

  static constexpr std::size_t kPoolLimit = 64;
  static constexpr std::size_t kKeptPendingBytes = 64 * 1024;
  static constexpr std::size_t kRecycledFrameBytes = 4096;

  Events events_;
  Facet facet_;
  XtagHandler* current_ = nullptr;
  QcfParserCallback* external_;
  std::string currentTag_;
  std::string source_;
  std::int32_t currentLine_ = 0;
  std::int32_t lineOffset_ = 0;
  const std::vector<std::int32_t>* elementLines_ = nullptr;
  std::size_t nextElement_ = 0;
  std::unique_ptr<XmlParser> reader_;
  XmlParser* activeReader_ = nullptr;
  bool running_ = true;
  EscapeState state_ = kXml;
  std::string fault_;
  std::vector<std::unique_ptr<ParseFrame>> frames_;
  std::vector<std::unique_ptr<ParseFrame>> pool_;
  std::size_t elementLimit_ = 0;
  std::string limitName_;
  std::size_t binaryLimit_ = 0;
  std::string binaryLimitName_;
  // Markup and text of the record being read.
  std::size_t recordBytes_ = 0;
  // What the body of the frame at each depth has likely allocated
  // (bodyGrew); a frame newly at a depth starts again from nothing.
  std::vector<std::size_t> bodyCapacity_;
  // Where markup begins and ends in the stream's XML text.
  MarkupScanner scanner_;
  // XML text of the stream not yet handed to the reader.
  std::string pending_;
  // Where the unfinished markup begins in pending_.
  std::size_t markupAt_ = 0;
  // The reader holds the first piece of the unfinished markup.
  bool markupFed_ = false;
  // Bytes of the unfinished markup so far, handed over or pending.
  std::size_t markupBytes_ = 0;
  // Of readers replaced by reset().
  std::uint64_t retiredCost_ = 0;
  // Bytes copied into or moved within pending_.
  std::uint64_t pendingWork_ = 0;
};

}  // namespace

std::unique_ptr<QcfParser> newQcfParser(std::unique_ptr<XtagHandler> root, QcfParserCallback* callback) {
  return std::make_unique<QcfParserImpl>(std::move(root), callback);
}

}  // namespace ks
