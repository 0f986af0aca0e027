/*
 * Writes markup through a fixed buffer: tags, escapes and plain text all end in put, which hands
 * full buffers to the sink, while flush sends what is left. Escaping splits text into plain runs
 * and replacements, so ordinary text is copied in blocks. The composer is also the callback of the
 * reader that writeText makes, so parsed XML comes back through the same element and text methods.
 */
#include "kscore/markup/XmlComposer.h"

#include <cstring>

namespace ks {
namespace {

// The escape of a byte, or null when it is written as it is.
inline const char* escapeOf(unsigned char c, std::size_t* len) {
  switch (c) {
    case '\n': *len = 5; return "&#10;";
    case '\r': *len = 5; return "&#13;";
    case '"': *len = 6; return "&quot;";
    case '&': *len = 5; return "&amp;";
    case '\'': *len = 6; return "&apos;";
    case '<': *len = 4; return "&lt;";
    case '>': *len = 4; return "&gt;";
    default: return nullptr;
  }
}

// Marks the bytes that escapeOf replaces; the two must agree, since a byte marked here but not
// handled there would reach emit as a null pointer.
struct EscapeTable {
  bool special[256] = {};
  constexpr EscapeTable() {
    for (unsigned char c : {'\n', '\r', '"', '&', '\'', '<', '>'}) special[c] = true;
  }
};
constexpr EscapeTable kEscapes;

// Calls emit(run, n) for runs of plain bytes and emit(escape, n) for escapes.
template <typename Emit>
inline void forEachEscapedRun(const char* data, std::size_t length, Emit&& emit) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (!kEscapes.special[static_cast<unsigned char>(data[i])]) continue;
    // "a<b" gives three calls: "a", "&lt;" and "b". The test avoids an empty run when two escapes
    // follow each other or one comes first.
    if (i > start) emit(data + start, i - start);
    std::size_t n = 0;
    const char* e = escapeOf(static_cast<unsigned char>(data[i]), &n);
    emit(e, n);
    start = i + 1;
  }
  if (length > start) emit(data + start, length - start);
}

class XmlComposerImpl final : public XmlComposer, public XmlParserCallback {
 public:
  explicit XmlComposerImpl(XmlComposerCallback* sink) : sink_(sink) {}

  void startElement(const char* name, const char* const* attributes) override {
    writeTag(name, attributes, false);
    ++depth_;
  }
  void endElement(const char* name) override {
    // An end tag is written without indentation; the depth matters only to the start tags that
    // follow.
    --depth_;
    put("</", 2);
    put(name, std::strlen(name));
    put(">", 1);
  }
  void characters(const char* text, long length) override {
    const std::size_t n = length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
    // Whitespace is dropped only while parser() is not null; otherwise the text is escaped and
    // written whole.
    if (parser() && XmlParser::isIgnorableWhitespace(text, n)) return;
    escapeText(text, n);
  }
  void writeHeader() override {
    static const char kHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    put(kHeader, sizeof kHeader - 1);
  }
  void flush() override {
    if (used_ == 0) return;
    const std::size_t n = used_;
    // Emptied before the write, so a sink that throws does not get the same bytes again at the
    // next flush.
    used_ = 0;
    sink_->write(buffer_, n);
  }
  void textElement(const char* name, const char* text) override {
    // The depth is left alone, since the element is closed here and no other can be written inside
    // it.
    writeTag(name, nullptr, false);
    escapeCString(text);
    put("</", 2);
    put(name, std::strlen(name));
    put(">", 1);
  }
  void textElementWithAttributes(const char* name, const char* const* attributes, const char* text,
                                 long length) override {
    writeTag(name, attributes, false);
    escapeText(text, length < 0 ? std::strlen(text) : static_cast<std::size_t>(length));
    put("</", 2);
    put(name, std::strlen(name));
    put(">", 1);
  }
  void emptyElement(const char* name, const char* const* attributes) override {
    writeTag(name, attributes, true);
  }
  void bareEmptyElement(const char* name) override { writeTag(name, nullptr, true); }
  void setIndentMode(int mode) override { indentMode_ = mode; }
  void writeText(const char* text, long length, bool xml) override {
    const std::size_t n = length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
    if (!xml) {
      put(text, n);
      return;
    }
    // An XML error silently ends the copy where it happened.
    std::unique_ptr<XmlParser> reader = newXmlParser(this);
    // The reader calls this object's startElement, endElement and characters, so the copy takes on
    // the composer's escapes, indentation mode and current depth.
    reader->parse(text, n, true);
  }
  void escapeText(const char* data, std::size_t length) override {
    forEachEscapedRun(data, length, [this](const char* p, std::size_t n) { put(p, n); });
  }
  void escapeCString(const char* text) override { escapeText(text, std::strlen(text)); }
  void writeTag(const char* name, const char* const* attributes, bool empty) override {
    // Only mode 1 indents. startElement raises the depth after its tag is written, so an outermost
    // tag gets a newline and no tab, its child one tab.
    if (indentMode_ == 1) {
      put("\n", 1);
      for (int i = 0; i < depth_; ++i) put("\t", 1);
    }
    put("<", 1);
    put(name, std::strlen(name));
    if (attributes) {
      // A null name or a null value ends the list, so pairs after a null value are not written.
      for (const char* const* a = attributes; a[0] && a[1]; a += 2) {
        put(" ", 1);
        put(a[0], std::strlen(a[0]));
        // A single quote can delimit any value because escapeCString turns one inside it into
        // "&apos;".
        put("='", 2);
        escapeCString(a[1]);
        put("'", 1);
      }
    }
    if (empty)
      put("/>", 2);
    else
      put(">", 1);
  }

  // XmlSax, for writeText's reader.
  void startElement(const char* name, const char** attributes) override {
    // The cast selects the composer's overload; without it the call would choose this same method
    // and never return.
    startElement(name, const_cast<const char* const*>(attributes));
  }
  void characters(const char* text, int length) override {
    // The cast to long does the same here, choosing the overload that takes a long.
    characters(text, static_cast<long>(length));
  }

 private:
  void put(const char* data, std::size_t n) {
    // With 2000 bytes held and 100 to add, 48 fill the buffer, 2048 go to the sink and 52 stay. A
    // buffer filled exactly waits for the next put or flush.
    while (used_ + n > kCapacity) {
      const std::size_t room = kCapacity - used_;
      std::memcpy(buffer_ + used_, data, room);
      used_ = kCapacity;
      data += room;
      n -= room;
      flush();
    }
    std::memcpy(buffer_ + used_, data, n);
    used_ += n;
  }

  XmlComposerCallback* sink_;
  char buffer_[kCapacity];
  std::size_t used_ = 0;
  int indentMode_ = 0;
  int depth_ = 0;
};

}  // namespace

void appendEscaped(std::string& out, std::string_view text) {
  forEachEscapedRun(text.data(), text.size(),
                    [&out](const char* p, std::size_t n) { out.append(p, n); });
}

std::unique_ptr<XmlComposer> newXmlComposer(XmlComposerCallback* sink) {
  return std::make_unique<XmlComposerImpl>(sink);
}

}  // namespace ks
