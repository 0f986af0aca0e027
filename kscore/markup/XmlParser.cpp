#include "kscore/markup/XmlParser.h"

#include "kscore/markup/XmlReaderHeld.h"

#include <expat.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

namespace ks {
namespace {

// What each reader allocates is counted on its own, in the bytes the heap
// really gives it: every call into expat names the reader it is for.
thread_local std::int64_t* counting = nullptr;

void* countedMalloc(std::size_t n) {
  void* p = std::malloc(n);
  if (p && counting) *counting += static_cast<std::int64_t>(::malloc_usable_size(p));
  return p;
}
void* countedRealloc(void* p, std::size_t n) {
  const std::size_t before = p ? ::malloc_usable_size(p) : 0;
  void* q = std::realloc(p, n);
  if (q && counting) *counting += static_cast<std::int64_t>(::malloc_usable_size(q)) - static_cast<std::int64_t>(before);
  return q;
}
void countedFree(void* p) {
  if (p && counting) *counting -= static_cast<std::int64_t>(::malloc_usable_size(p));
  std::free(p);
}

const XML_Memory_Handling_Suite kHeap = {countedMalloc, countedRealloc, countedFree};

// Counts for `held` while it lasts; a reader made inside another's
// callback counts for itself and then gives the count back.
class Counting {
 public:
  explicit Counting(std::int64_t* held) : saved_(std::exchange(counting, held)) {}
  ~Counting() { counting = saved_; }
  Counting(const Counting&) = delete;
  Counting& operator=(const Counting&) = delete;

 private:
  std::int64_t* saved_;
};

// Owns the expat handle and forwards its callbacks to the receiver.
class expatpp_wrapper final : public XmlParser {
 public:
  explicit expatpp_wrapper(XmlParserCallback* receiver) : receiver_(receiver) {
    {
      const Counting counted(&held_);
      parser_ = XML_ParserCreate_MM("UTF-8", &kHeap, nullptr);
    }
    made_ = held_;
    registerHandlers();
    receiver_->setParser(this);
  }

  ~expatpp_wrapper() override {
    receiver_->setParser(nullptr);
    const Counting counted(&held_);
    if (parser_) XML_ParserFree(parser_);
  }

  int parse(const char* data, std::size_t length, bool isFinal) override {
    if (!parser_) return 0;
    const Counting counted(&held_);
    scanned_ += (fed_ - eventEnd_) + length;
    fed_ += length;
    // expat takes an int length; feed very large inputs in slices.
    int ok = 1;
    while (ok && length > kSlice) {
      ok = XML_Parse(parser_, data, static_cast<int>(kSlice), XML_FALSE) == XML_STATUS_OK;
      data += kSlice;
      length -= kSlice;
    }
    if (ok)
      ok = XML_Parse(parser_, data, static_cast<int>(length), isFinal ? XML_TRUE : XML_FALSE) ==
           XML_STATUS_OK;
    if (pending_) {
      // A receiver threw: expat was stopped rather than unwound through.
      std::exception_ptr e = pending_;
      pending_ = nullptr;
      std::rethrow_exception(e);
    }
    return ok;
  }

  const char* errorString() const override {
    if (!parser_) return "<NULL>";
    if (tooDeep_) return "element nesting deeper than 1000 levels";
    const XML_LChar* s = XML_ErrorString(XML_GetErrorCode(parser_));
    return s ? s : "<NULL>";
  }

  int currentLine() const override {
    return parser_ ? static_cast<int>(XML_GetCurrentLineNumber(parser_)) : 0;
  }

  void reset() override {
    const Counting counted(&held_);
    XML_ParserReset(parser_, "UTF-8");
    depth_ = 0;
    tooDeep_ = false;
    stopped_ = false;
    pending_ = nullptr;
    fed_ = eventEnd_ = 0;
    registerHandlers();
  }

  std::uint64_t scannedBytes() const override { return scanned_; }
  std::size_t heldBytes() const { return static_cast<std::size_t>(std::max<std::int64_t>(held_ - made_, 0)); }

 private:
  static constexpr std::size_t kSlice = 1u << 30;

  static expatpp_wrapper* self(void* ud) { return static_cast<expatpp_wrapper*>(ud); }

  void registerHandlers() {
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &onStart, &onEnd);
    XML_SetCharacterDataHandler(parser_, &onCharacters);
    XML_SetProcessingInstructionHandler(parser_, &onPi);
    // This form leaves references to entities declared in a DTD unexpanded.
    XML_SetDefaultHandler(parser_, &onDefault);
    XML_SetUnparsedEntityDeclHandler(parser_, &onUnparsedEntity);
    XML_SetNotationDeclHandler(parser_, &onNotation);
    XML_SetNotStandaloneHandler(parser_, &onNotStandalone);
    XML_SetNamespaceDeclHandler(parser_, &onStartNs, &onEndNs);
  }

  // Exceptions must not unwind through expat's C frames: the first one is
  // kept, the parser stopped, and parse() rethrows it. expat may still call a
  // handler or two after a stop; those are ignored.
  template <typename F>
  static void guarded(void* ud, F&& f) {
    expatpp_wrapper* w = self(ud);
    if (w->stopped_) return;
    w->noteEvent();
    try {
      f(w);
    } catch (...) {
      w->pending_ = std::current_exception();
      w->stop();
    }
  }

  // Everything up to the end of the event being reported is done with.
  void noteEvent() {
    const XML_Index at = XML_GetCurrentByteIndex(parser_);
    if (at >= 0) eventEnd_ = static_cast<std::uint64_t>(at) + static_cast<std::uint64_t>(XML_GetCurrentByteCount(parser_));
  }

  void stop() {
    stopped_ = true;
    XML_StopParser(parser_, XML_FALSE);
  }

  static void XMLCALL onStart(void* ud, const XML_Char* name, const XML_Char** atts) {
    guarded(ud, [&](expatpp_wrapper* w) {
      if (++w->depth_ > kMaxDepth) {
        w->tooDeep_ = true;
        w->stop();
        return;
      }
      w->receiver_->startElement(name, atts);
    });
  }
  static void XMLCALL onEnd(void* ud, const XML_Char* name) {
    guarded(ud, [&](expatpp_wrapper* w) {
      --w->depth_;
      w->receiver_->endElement(name);
    });
  }
  static void XMLCALL onCharacters(void* ud, const XML_Char* s, int len) {
    guarded(ud, [&](expatpp_wrapper* w) { w->receiver_->characters(s, len); });
  }
  static void XMLCALL onPi(void* ud, const XML_Char* target, const XML_Char* data) {
    guarded(ud, [&](expatpp_wrapper* w) { w->receiver_->processingInstruction(target, data); });
  }
  static void XMLCALL onDefault(void* ud, const XML_Char* s, int len) {
    guarded(ud, [&](expatpp_wrapper* w) { w->receiver_->defaultText(s, len); });
  }
  static void XMLCALL onUnparsedEntity(void* ud, const XML_Char* entity, const XML_Char* base,
                                       const XML_Char* systemId, const XML_Char* publicId,
                                       const XML_Char* notation) {
    guarded(ud, [&](expatpp_wrapper* w) {
      w->receiver_->unparsedEntityDecl(entity, base, systemId, publicId, notation);
    });
  }
  static void XMLCALL onNotation(void* ud, const XML_Char* notation, const XML_Char* base,
                                 const XML_Char* systemId, const XML_Char* publicId) {
    guarded(ud, [&](expatpp_wrapper* w) {
      w->receiver_->notationDecl(notation, base, systemId, publicId);
    });
  }
  static int XMLCALL onNotStandalone(void* ud) {
    int r = 0;
    guarded(ud, [&](expatpp_wrapper* w) { r = w->receiver_->notStandalone(); });
    return r;
  }
  static void XMLCALL onStartNs(void* ud, const XML_Char* prefix, const XML_Char* uri) {
    guarded(ud, [&](expatpp_wrapper* w) { w->receiver_->startNamespace(prefix, uri); });
  }
  static void XMLCALL onEndNs(void* ud, const XML_Char* prefix) {
    guarded(ud, [&](expatpp_wrapper* w) { w->receiver_->endNamespace(prefix); });
  }

  XML_Parser parser_ = nullptr;
  // What expat has allocated for this reader, and had once made.
  std::int64_t held_ = 0;
  std::int64_t made_ = 0;
  XmlParserCallback* receiver_;
  int depth_ = 0;
  bool tooDeep_ = false;
  bool stopped_ = false;
  std::exception_ptr pending_;
  std::uint64_t fed_ = 0;
  std::uint64_t eventEnd_ = 0;
  std::uint64_t scanned_ = 0;
};

}  // namespace

bool XmlParser::isIgnorableWhitespace(const char* text, std::size_t length) {
  if (length == 0) return true;
  if (length == 1 && (text[0] == '\n' || text[0] == '\r')) return true;
  if (length == 2 && text[0] == '\r' && text[1] == '\n') return true;
  for (std::size_t i = 0; i < length; ++i)
    if (text[i] != ' ') return false;
  return true;
}

std::unique_ptr<XmlParser> newXmlParser(XmlParserCallback* receiver) {
  return std::make_unique<expatpp_wrapper>(receiver);
}

std::size_t xmlReaderHeldBytes(const XmlParser& reader) {
  const auto* expat = dynamic_cast<const expatpp_wrapper*>(&reader);
  return expat ? expat->heldBytes() : 0;
}

}  // namespace ks
