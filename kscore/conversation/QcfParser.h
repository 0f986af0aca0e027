// The conversation parser: scripts, XML text and conversation streams (with
// the tilde layer and binary blocks) turned into calls on tag handlers.
// Belongs to one thread (its owner's apartment); takes no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kscore/records/ParseFrame.h"

namespace ks {

// How the parser's owner takes part in parsing: it filters attribute
// values and may hand over the scripts the parser executes.
class QcfParserCallback : public AttributeValueFilter {
 public:
  // The whole text of the named script, or null to make the parser read the file.
  virtual std::unique_ptr<std::string> loadScriptResource(const std::string& name);
};

// Input of parseStream. `position` is advanced past what was consumed;
// `stopped` is set when a handler stopped the parse before the end.
struct ParseBuffer {
  const char* data = nullptr;
  std::int32_t length = 0;
  std::int32_t position = 0;
  std::int32_t stopped = 0;
};

class QcfParser {
 public:
  virtual ~QcfParser() = default;
  virtual void setOrigin(const XtagInfo& origin) = 0;
  // The source line of each element to come, in document order, for text
  // whose own line breaks are gone (a collected body): the outermost
  // element, which wraps the text, takes none. Not owned; it must outlive
  // the parse. Null, or an element past its end, counts lines from the
  // origin's.
  virtual void setElementLines(const std::vector<std::int32_t>* lines) = 0;
  virtual void executeFile(const std::string& name) = 0;
  virtual bool parseText(const char* text) = 0;
  virtual bool parse(const char* text, std::size_t length, bool isFinal) = 0;
  // After parse() failed: the XML reader's reason and line.
  virtual std::string readerError() const = 0;
  virtual void reset() = 0;
  // Raises AssertionException on a bad escape or an XML error in the stream.
  virtual void parseStream(ParseBuffer& buffer) = 0;
  // After parse failed or parseStream raised: what was wrong with the
  // input, in words for whoever gave it (the XML reader's reason, or the
  // escape that is none); empty when the input was not at fault (a
  // handler's failure).
  virtual std::string inputFault() const { return {}; }
  virtual void setRunning(bool running) = 0;
  // Caps what one record of a stream may make the parser hold: the markup
  // and text of the record (binary blocks do not count) and any markup not
  // yet ended. Crossing it raises, naming `name`. 0 lifts the cap. Unfinished
  // markup is held back from the XML reader until its '>' has come.
  virtual void setElementLimit(std::size_t bytes, std::string name) = 0;
  // Caps the binary body of one record of a stream (its blocks together),
  // checked before each piece is handed to the record, so the record never
  // grows past it. Crossing it raises, naming `name`. 0 lifts the cap.
  virtual void setBinaryLimit(std::size_t bytes, std::string name) = 0;
  // What reading the stream has cost so far, in bytes gone through: every
  // byte handed to the XML reader and every byte it went through again,
  // plus what the parser copied or searched of input held back. Grows in
  // proportion to the input however it is split or escaped.
  virtual std::uint64_t readCost() const = 0;
  // What the stream's record being read holds now, while a cap is set: its
  // markup and text, its binary body, and markup not yet ended; 0 between
  // records. For an owner that charges what a peer makes it keep.
  virtual std::size_t heldBytes() const { return 0; }
  // The element being begun or ended (its tag, source and start line), for
  // telling a script's author where a failure happened.
  virtual XtagInfo currentPosition() const { return {}; }
};

// The root handler is owned by the parser from then on; the callback is not.
std::unique_ptr<QcfParser> newQcfParser(std::unique_ptr<XtagHandler> root, QcfParserCallback* callback);

// The whole file, or null (logged at WARN) when it cannot be read; then
// `why` (may be null) gets the reason for whoever named the file.
std::unique_ptr<std::string> loadResource(const std::string& name, std::string* why = nullptr);

}  // namespace ks
