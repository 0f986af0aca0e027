// Helpers for tests that parse, compose and send the loader language's
// records: parsing a conversation stream into records of one schema, the
// stream and log forms of a record, and an in-memory link between shells.
#pragma once

#include <gtest/gtest.h>

#include "testsupport/Raised.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kscore/conversation/ConversationRecorder.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "kscore/records/attributes/XtagAttrDef.h"
#include "kscore/records/XtagSchema.h"
#include "kscore/conversation/QcfParser.h"
#include "kscore/protocols/XmlShell.h"
#include "kscore/records/XtagHandler.h"
#include "kscore/conversation/StreamFeeder.h"

namespace ks::rtest {

// The text of the assertion `f` raises, or "(nothing raised)".
inline std::string raised(const std::function<void()>& f) { return test::raisedText(f); }

// Makes a record of one schema for every top-level element, whatever its
// name, and keeps each when its end tag is parsed.
class OneSchemaRoot : public XtagHandler {
 public:
  OneSchemaRoot(XtagSchemaGetter schema, std::vector<std::unique_ptr<XtagHandler>>* out)
      : schema_(schema), out_(out) {}
  std::unique_ptr<XtagHandler> createChildHandler(ParseContext& ctx) override {
    return ctx.frame->tag == "Conversation" ? nullptr : schema_()->newRecord();
  }
  std::unique_ptr<XtagHandler> endChild(ParseContext&, std::unique_ptr<XtagHandler> child) override {
    out_->push_back(std::move(child));
    return nullptr;
  }

 private:
  XtagSchemaGetter schema_;
  std::vector<std::unique_ptr<XtagHandler>>* out_;
};

// Parses a conversation stream fed in pieces of `chunk` bytes (0: whole).
inline std::vector<std::unique_ptr<XtagHandler>> parseAll(XtagSchemaGetter schema, const std::string& stream,
                                                          std::size_t chunk = 0) {
  std::vector<std::unique_ptr<XtagHandler>> out;
  auto parser = newQcfParser(std::make_unique<OneSchemaRoot>(schema, &out), nullptr);
  parser->parseText("<Conversation>");
  feedStream(*parser, stream, chunk);
  return out;
}

template <typename T>
std::unique_ptr<T> parseAs(XtagSchemaGetter schema, const std::string& stream) {
  auto recs = parseAll(schema, stream);
  EXPECT_EQ(recs.size(), 1u) << stream;
  if (recs.size() != 1) return nullptr;
  auto rec = xtagHandlerCast<T>(std::move(recs.front()));
  EXPECT_TRUE(rec) << stream;
  return rec;
}

class StringSink : public QcfComposerCallback {
 public:
  void write(const char* data, std::size_t n) override { text.append(data, n); }
  void flush() override { ++flushes; }
  std::string text;
  int flushes = 0;
};

// The conversation-stream form of a record.
inline std::string compose(XtagHandler& rec) {
  StringSink sink;
  auto composer = newQcfComposer(nullptr, &sink);
  rec.compose(*composer);
  composer->flush();
  return sink.text;
}

// The log form: secrets masked, then "(length)".
inline std::string logForm(const XtagHandler& rec) {
  std::ostringstream os;
  os << rec;
  return os.str();
}

// One end of an in-memory link: what its shell writes is kept whole in
// `wire` and queued until the test pumps it to the peer.
class QueuedConnection : public QcfConnection {
 public:
  QueuedConnection() : composer_(newQcfComposer(nullptr, &sink_)) { sink_.owner = this; }
  void setShell(XmlShell*) override {}
  void setRecorder(std::unique_ptr<ConversationRecorder>) override {}
  QcfComposer& composer() override { return *composer_; }

  std::string wire;
  std::string pending;
  int flushes = 0;

 private:
  struct Sink : QcfComposerCallback {
    QueuedConnection* owner = nullptr;
    void write(const char* data, std::size_t n) override {
      owner->wire.append(data, n);
      owner->pending.append(data, n);
    }
    void flush() override { ++owner->flushes; }
  };
  Sink sink_;
  std::unique_ptr<QcfComposer> composer_;
};

// Two shells joined by queued connections. Delivery waits for pump(), so a
// receiver that answers at once never re-enters the parser that called it.
class ShellPair {
 public:
  ShellPair() : a(newDefaultXmlShell()), b(newDefaultXmlShell()) {
    auto ca = std::make_unique<QueuedConnection>();
    auto cb = std::make_unique<QueuedConnection>();
    toB = ca.get();
    toA = cb.get();
    a->connect(std::move(ca));
    b->connect(std::move(cb));
  }
  // Parsers are made on first use, after the shells have their handlers.
  void pump() {
    if (!parserA) parserA = startParser(*a);
    if (!parserB) parserB = startParser(*b);
    while (!toA->pending.empty() || !toB->pending.empty()) {
      deliver(*parserB, toB->pending);
      deliver(*parserA, toA->pending);
    }
  }

  std::unique_ptr<XmlShell> a, b;
  QueuedConnection* toB;  // what a writes
  QueuedConnection* toA;  // what b writes

 private:
  static std::unique_ptr<QcfParser> startParser(XmlShell& shell) {
    auto p = newQcfParser(shell.newConversationHandler(), nullptr);
    p->parseText("<Conversation>");
    return p;
  }
  static void deliver(QcfParser& parser, std::string& queue) {
    std::string text;
    text.swap(queue);
    feedStream(parser, text, 0);
  }
  std::unique_ptr<QcfParser> parserA, parserB;
};

// A text read as a record of `schema`, and what the record writes when that
// differs (a default left out, children in schema order); null: the text.
struct Sample {
  XtagSchemaGetter schema;
  const char* text;
  const char* out = nullptr;
};

// Parsed whole and in pieces of 1 and 7 bytes, the record writes what the
// sample says; so does a clone after the original is reset (a copy that
// shared a child, a list, a base part or a storage would lose it); a
// written form that differs reads back to itself.
inline void expectRoundTrips(const Sample& s) {
  const std::string want = s.out ? s.out : s.text;
  for (std::size_t chunk : {std::size_t(0), std::size_t(1), std::size_t(7)}) {
    auto recs = parseAll(s.schema, s.text, chunk);
    ASSERT_EQ(recs.size(), 1u) << s.text;
    EXPECT_EQ(compose(*recs[0]), want) << s.text << " (chunk " << chunk << ")";
    auto copy = recs[0]->cloneHandler();
    recs[0]->reset();
    EXPECT_EQ(compose(*copy), want) << s.text << " (clone)";
  }
  if (s.out) {
    auto again = parseAll(s.schema, want);
    ASSERT_EQ(again.size(), 1u) << want;
    EXPECT_EQ(compose(*again[0]), want) << "written form read again";
  }
}

}  // namespace ks::rtest
