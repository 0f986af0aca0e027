// The XML reader: expat turned into start/end/character events for one
// receiver. Incremental: text may be fed in pieces of any size. Used on one
// thread at a time; owned by whoever created it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ks {

class XmlParser;

// Attribute lists are null-terminated arrays name, value, name, value ...
class XmlSax {
 public:
  virtual ~XmlSax() = default;
  virtual void startElement(const char* name, const char** attributes) = 0;
  virtual void endElement(const char* name) = 0;
  virtual void characters(const char* text, int length) = 0;
};

// What receivers implement; the further events of the reader are ignored by
// default.
class XmlParserCallback : public XmlSax {
 public:
  virtual void setParser(XmlParser* parser) { parser_ = parser; }
  XmlParser* parser() const { return parser_; }
  virtual void processingInstruction(const char* /*target*/, const char* /*data*/) {}
  virtual void defaultText(const char* /*text*/, int /*length*/) {}
  virtual int notStandalone() { return 0; }
  virtual void unparsedEntityDecl(const char*, const char*, const char*, const char*, const char*) {}
  virtual void notationDecl(const char*, const char*, const char*, const char*) {}
  virtual void startNamespace(const char* /*prefix*/, const char* /*uri*/) {}
  virtual void endNamespace(const char* /*prefix*/) {}

 private:
  XmlParser* parser_ = nullptr;
};

class XmlParser {
 public:
  // Deeper element nesting than this is an XML error.
  static constexpr int kMaxDepth = 1000;

  virtual ~XmlParser() = default;
  // Nonzero when the bytes were accepted, 0 on an XML error (the reader then
  // accepts nothing more until reset).
  virtual int parse(const char* data, std::size_t length, bool isFinal) = 0;
  // The current error's text; "<NULL>" when there is none.
  virtual const char* errorString() const = 0;
  virtual int currentLine() const = 0;
  virtual void reset() = 0;
  // What reading has cost so far: the bytes handed over, plus, at each
  // call, the bytes of an unfinished token the reader goes through again
  // (it rescans such a token from its start whenever more comes).
  virtual std::uint64_t scannedBytes() const = 0;

  // Empty, "\n", "\r", "\r\n", or one or more blanks only.
  static bool isIgnorableWhitespace(const char* text, std::size_t length);
};

// Calls receiver->setParser(reader) now and setParser(nullptr) on destruction.
std::unique_ptr<XmlParser> newXmlParser(XmlParserCallback* receiver);

}  // namespace ks
