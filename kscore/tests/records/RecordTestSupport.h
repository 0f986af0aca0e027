// Helpers for tests that parse and compose records.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kscore/conversation/QcfComposerImpl.h"
#include "kscore/conversation/QcfParser.h"
#include "kscore/records/XtagHandler.h"
#include "kscore/tests/KsTestRecords.gen.h"

namespace ks::test {

// A root handler that makes records by type name and keeps each top-level
// record when its end tag is parsed.
class CollectingRoot : public XtagHandler {
 public:
  explicit CollectingRoot(std::vector<std::unique_ptr<XtagHandler>>* out) : out_(out) {}
  std::unique_ptr<XtagHandler> createChildHandler(ParseContext& ctx) override;
  std::unique_ptr<XtagHandler> endChild(ParseContext&, std::unique_ptr<XtagHandler> child) override {
    out_->push_back(std::move(child));
    return nullptr;
  }
  void binaryData(ParseContext&, const char* data, std::size_t n) override { strayBinary.append(data, n); }
  std::string strayBinary;

 private:
  std::vector<std::unique_ptr<XtagHandler>>* out_;
};

// Collects the bytes a composer writes and counts flushes.
class StringSink : public QcfComposerCallback, public XmlComposerCallback {
 public:
  void write(const char* data, std::size_t n) override {
    text.append(data, n);
    ++writes;
  }
  void flush() override { ++flushes; }
  std::string text;
  int writes = 0;
  int flushes = 0;
};

// Parses a conversation stream (primed with "<Conversation>") fed in pieces
// of `chunk` bytes (0: whole).
std::vector<std::unique_ptr<XtagHandler>> parseStreamRecords(const std::string& stream, std::size_t chunk = 0);
// Parses a whole XML text without the tilde layer.
std::vector<std::unique_ptr<XtagHandler>> parseXmlRecords(const std::string& xml);
// One record from XML text; fails the test when there is not exactly one.
std::unique_ptr<XtagHandler> parseOne(const std::string& xml);

template <typename T>
std::unique_ptr<T> parseAs(const std::string& xml) {
  return xtagHandlerCast<T>(parseOne(xml));
}

// The conversation-stream form of a record (tilde layer applied).
std::string composeStream(XtagHandler& rec);
// The log form: XML text with secrets masked, then "(length)".
std::string logForm(const XtagHandler& rec);

// An Item record holding `v`.
inline std::unique_ptr<ItemRec_Impl> item(const std::string& v) {
  auto r = newItemRec();
  r->V = v;
  return r;
}

}  // namespace ks::test
