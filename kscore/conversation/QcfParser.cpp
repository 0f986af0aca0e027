#include "kscore/conversation/QcfParser.h"

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "kscore/base/KsFile.h"
#include "kscore/base/KsLog.h"
#include "kscore/conversation/xml/XmlComposer.h"
#include "kscore/conversation/xml/XmlParser.h"

namespace ks {
namespace {

constexpr std::int64_t kResourceLimit = 20000000;

// Finds the first '>' or '~' in [p, end); end when there is none. The tilde
// is rare in XML text and '>' ends every tag, so memchr on the nearer of the
// two keeps the scan in library speed.
const char* findTagEndOrTilde(const char* p, const char* end) {
  const char* gt = static_cast<const char*>(std::memchr(p, '>', static_cast<std::size_t>(end - p)));
  const char* limit = gt ? gt : end;
  const char* tilde = static_cast<const char*>(std::memchr(p, '~', static_cast<std::size_t>(limit - p)));
  return tilde ? tilde : limit;
}

}  // namespace

std::string QcfParserCallback::filterText(const std::string& value) { return value; }

std::unique_ptr<std::string> QcfParserCallback::loadScriptResource(const std::string& name) {
  return loadResource(name);
}

XtagHandler* ParseFrame::nearestHandler() const {
  for (const ParseFrame* f = this; f; f = f->parent)
    if (f->handler) return f->handler.get();
  return nullptr;
}

bool ParseFrame::matchesPath(int n, const char* const* names) const {
  const ParseFrame* f = this;
  for (int i = 0; i < n; ++i, f = f->parent) {
    if (!f) return false;
    if (names[i] && f->tag != names[i]) return false;
  }
  return true;
}

void ParseFrame::write(XmlComposer& composer, Part part) const {
  if (part == kEnd) {
    composer.endElement(tag.c_str());
    return;
  }
  std::vector<const char*> list;
  list.reserve(attributes.size() + 1);
  for (const std::string& a : attributes) list.push_back(a.c_str());
  list.push_back(nullptr);
  composer.startElement(tag.c_str(), list.data());
}

ParseContext& ParseContext::empty() {
  static ParseFrame* frame = new ParseFrame;
  static ParseContext* ctx = new ParseContext{frame, nullptr};
  return *ctx;
}

std::unique_ptr<std::string> loadResource(const std::string& name) {
  try {
    auto rec = newOpenFileRec();
    rec->FileName = name;
    rec->OpenExisting = true;
    rec->ReadOnly = true;
    std::unique_ptr<KsFile> file = newKsFile(std::move(rec));
    const std::int64_t size = file->size();
    if (size >= kResourceLimit)
      KS_FAIL_LOG(coreLogger(), "sz < 20000000 && \"Resource too large\"", size);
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
    return nullptr;
  } catch (const AssertionException& e) {
    LOG4CPLUS_WARN(coreLogger(), "Error in loadResource(): " << name << ", error: " << assertionText(e));
    return nullptr;
  }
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

  void executeFile(const std::string& name) override {
    lineOffset_ = 0;
    source_ = name;
    std::unique_ptr<std::string> text;
    if (external_) text = external_->loadScriptResource(name);
    if (!text) text = loadResource(name);
    if (!text) KS_FAIL_LOG(loaderLogger(), "buf.get() && \"Load resource failed in executeFile()\"", name);
    std::unique_ptr<XmlParser> reader = newXmlParser(&events_);
    ActiveReader scope(this, reader.get());
    if (!reader->parse(text->data(), text->size(), true))
      KS_FAIL_LOG(loaderLogger(), "parser->parse(buf->c_str(), buf->length(), 1) && \"parse error!\"",
                  reader->errorString() << ", at line: " << reader->currentLine());
  }

  bool parseText(const char* text) override { return parse(text, std::strlen(text), false); }

  bool parse(const char* text, std::size_t length, bool isFinal) override {
    ActiveReader scope(this, reader_.get());
    return reader_->parse(text, length, isFinal) != 0;
  }

  std::string readerError() const override {
    return std::string(reader_->errorString()) + ", at line: " + std::to_string(reader_->currentLine());
  }

  void reset() override {
    reader_ = newXmlParser(&events_);
    while (frames_.size() > 1) frames_.pop_back();
    current_ = frames_.front()->nearestHandler();
    lineOffset_ = 0;
    state_ = kXml;
    held_.clear();
    inToken_ = false;
    stalled_ = 0;
    recordBytes_ = 0;
  }

  void parseStream(ParseBuffer& b) override {
    const char* d = b.data;
    const std::int32_t len = b.length;
    std::int32_t p = b.position;
    std::int32_t i = p;
    ActiveReader scope(this, reader_.get());
    while (running_ && i < len) {
      switch (state_) {
        case kXml: {
          const char* hit = findTagEndOrTilde(d + i, d + len);
          const std::int32_t k = static_cast<std::int32_t>(hit - d);
          if (k == len) {
            i = len;
            break;
          }
          const std::int32_t n = k + 1;
          if (d[k] == '>') {
            feedXml(d + p, n - p, b, p);
          } else {
            if (k > p) feedXml(d + p, k - p, b, p);
            state_ = kAfterTilde;
          }
          p = n;
          i = n;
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
          const std::int32_t n = i + 1;
          switch (c) {
            case '1':
              feedXml("~", 1, b, p);
              state_ = kXml;
              break;
            case '2':
              deliverBinary("~", 1);
              state_ = kBinary;
              break;
            case 'B': state_ = kBinary; break;
            case 'X': state_ = kXml; break;
            default:
              b.position = i;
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
      if (i > p) {
        if (state_ == kXml)
          feedXml(d + p, i - p, b, p);
        else if (state_ == kBinary)
          deliverBinary(d + p, static_cast<std::size_t>(i - p));
      }
      p = i;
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
    void defaultText(const char*, int) override { ++owner_->eventCount_; }
    void processingInstruction(const char*, const char*) override { ++owner_->eventCount_; }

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

  void feedXml(const char* data, std::int32_t n, ParseBuffer& b, std::int32_t p) {
    if (elementLimit_ == 0 && held_.empty()) {
      parseXml(data, static_cast<std::size_t>(n), b, p);
      return;
    }
    // The XML reader rescans an unfinished token from its start at every
    // call. Its first piece goes to the reader (so bad markup shows at
    // once); what follows waits here until a '>' comes, so a token is
    // rescanned once, however it was split.
    std::string joined;
    std::string_view in(data, static_cast<std::size_t>(n));
    if (!held_.empty()) {
      joined.swap(held_);
      joined.append(data, static_cast<std::size_t>(n));
      in = joined;
    }
    const std::size_t lastGt = in.rfind('>');
    if (inToken_ && lastGt == std::string_view::npos) {
      if (elementLimit_ != 0 && stalled_ + in.size() > elementLimit_) overLimit(stalled_ + in.size());
      held_.assign(in);
      return;
    }
    const std::uint64_t before = eventCount_;
    parseXml(in.data(), in.size(), b, p);
    const std::size_t lastLt = in.rfind('<');
    const bool quiet = eventCount_ == before;
    // A '>' inside a quoted value ends nothing: bytes the reader took
    // without reporting anything are part of a token it still holds.
    stalled_ = quiet ? stalled_ + in.size() : 0;
    inToken_ = quiet || (lastLt != std::string_view::npos && (lastGt == std::string_view::npos || lastLt > lastGt));
    if (elementLimit_ != 0 && stalled_ > elementLimit_) overLimit(stalled_);
  }

  void parseXml(const char* data, std::size_t n, ParseBuffer& b, std::int32_t p) {
    if (!reader_->parse(data, n, false)) {
      b.position = p;
      KS_FAIL_LOG(loaderLogger(), "parser->parse(buf, len, 0) && \"parse error!\"",
                  reader_->errorString() << ", at line: " << reader_->currentLine());
    }
  }

  [[noreturn]] void overLimit(std::size_t bytes) const {
    throw std::length_error("element of more than " + std::to_string(elementLimit_) + " bytes (" + limitName_ +
                            "): " + std::to_string(bytes) + " bytes");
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
    pool_.push_back(std::move(f));
  }

  void onStart(const char* name, const char** atts) {
    ++eventCount_;
    currentLine_ = (activeReader_ ? activeReader_->currentLine() : 0) + lineOffset_;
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
    current_ = frames_.back()->nearestHandler();
  }

  void onEnd() {
    ++eventCount_;
    if (frames_.size() <= 1) return;
    frames_.back()->ended = true;
    std::unique_ptr<ParseFrame> f = std::move(frames_.back());
    frames_.pop_back();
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
    ++eventCount_;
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
  static constexpr std::size_t kRecycledFrameBytes = 4096;

  Events events_;
  Facet facet_;
  XtagHandler* current_ = nullptr;
  QcfParserCallback* external_;
  std::string currentTag_;
  std::string source_;
  std::int32_t currentLine_ = 0;
  std::int32_t lineOffset_ = 0;
  std::unique_ptr<XmlParser> reader_;
  XmlParser* activeReader_ = nullptr;
  bool running_ = true;
  EscapeState state_ = kXml;
  std::vector<std::unique_ptr<ParseFrame>> frames_;
  std::vector<std::unique_ptr<ParseFrame>> pool_;
  std::size_t elementLimit_ = 0;
  std::string limitName_;
  // Markup held back from the reader until its '>' comes.
  std::string held_;
  // The reader holds an unfinished token.
  bool inToken_ = false;
  // Bytes the reader took without an event since the last one.
  std::size_t stalled_ = 0;
  // Markup and text of the record being read.
  std::size_t recordBytes_ = 0;
  std::uint64_t eventCount_ = 0;
};

}  // namespace

std::unique_ptr<QcfParser> newQcfParser(std::unique_ptr<XtagHandler> root, QcfParserCallback* callback) {
  return std::make_unique<QcfParserImpl>(std::move(root), callback);
}

}  // namespace ks
