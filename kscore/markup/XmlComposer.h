// The XML composer: tags, escaped attributes and text, optional tab
// indentation, all through a 2048-byte buffer into a sink. Used by one
// thread at a time; owners flush before they delete a composer.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "kscore/markup/XmlParser.h"

namespace ks {

class XmlComposerCallback {
 public:
  virtual ~XmlComposerCallback() = default;
  virtual void write(const char* data, std::size_t length) = 0;
};

class XmlComposer {
 public:
  static constexpr std::size_t kCapacity = 2048;

  // Frees the buffer without flushing: pending bytes are lost.
  virtual ~XmlComposer() = default;
  // Attribute lists: null-terminated arrays name, value, ...; null for none.
  virtual void startElement(const char* name, const char* const* attributes) = 0;
  virtual void endElement(const char* name) = 0;
  // length -1: zero-terminated.
  virtual void characters(const char* text, long length) = 0;
  virtual void writeHeader() = 0;
  virtual void flush() = 0;
  virtual void textElement(const char* name, const char* text) = 0;
  virtual void textElementWithAttributes(const char* name, const char* const* attributes,
                                         const char* text, long length) = 0;
  virtual void emptyElement(const char* name, const char* const* attributes) = 0;
  virtual void bareEmptyElement(const char* name) = 0;
  virtual void setIndentMode(int mode) = 0;
  // Without the XML flag the text is written unchanged; with it, the text is
  // read as XML and rewritten through this composer (normalised).
  virtual void writeText(const char* text, long length, bool xml) = 0;
  virtual void escapeText(const char* data, std::size_t length) = 0;
  virtual void escapeCString(const char* text) = 0;
  virtual void writeTag(const char* name, const char* const* attributes, bool empty) = 0;
};

// Appends the seven escapes of the conversation stream to `out`.
void appendEscaped(std::string& out, std::string_view text);

std::unique_ptr<XmlComposer> newXmlComposer(XmlComposerCallback* sink);

}  // namespace ks
