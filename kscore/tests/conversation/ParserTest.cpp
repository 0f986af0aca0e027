/*
 * Feeds the stream parser elements, text, escapes and binary blocks, and checks what its handlers
 * receive when the same bytes come whole or cut into pieces. The usual order is to build a parser
 * around a root handler, which it then owns, open the conversation with parseText, set limits and
 * feed the body through feedStream or parseStream. Handlers write into strings, counters or
 * vectors that belong to the test, so those are declared before the parser and outlive it. Further
 * tests cover size limits, read cost, held memory, the naming of faults, stopping and resuming,
 * and scripts run from a callback or a file.
 */
#include <gtest/gtest.h>

#include "testsupport/Raised.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/conversation/QcfParser.h"
#include "kscore/tests/KsTestRecords.gen.h"
#include "kscore/tests/records/RecordTestSupport.h"
#include "testsupport/LogCapture.h"
#include "kscore/conversation/StreamFeeder.h"
#include "testsupport/TempDir.h"

namespace ks {
namespace {

using Records = std::vector<std::unique_ptr<XtagHandler>>;

// A handler that writes every call it gets, to compare whole parses.
class TraceRoot : public XtagHandler {
 public:
  // The log is borrowed from the test and handed on to child handlers, so one string collects the
  // whole tree in the order of the callbacks.
  explicit TraceRoot(std::string* log) : log_(log) {}
  std::unique_ptr<XtagHandler> createChildHandler(ParseContext& ctx) override {
    // Null leaves the element without a handler. The parser then reports it through
    // beginUnhandledChild and endUnhandledChild, and brings its children and data to this handler.
    if (ctx.frame->tag == "skip") return nullptr;
    return std::make_unique<TraceRoot>(log_);
  }
  void beginElement(ParseContext& ctx) override {
    *log_ += "<" + ctx.frame->tag + "@" + std::to_string(ctx.frame->xtagInfo.line);
    for (const std::string& a : ctx.frame->attributes) *log_ += " " + a;
    *log_ += ">";
  }
  void endElement(ParseContext& ctx) override {
    flushChars();
    flushBinary();
    *log_ += "</" + ctx.frame->tag + ">";
  }
  bool beginUnhandledChild(ParseContext& ctx) override {
    *log_ += "{unhandled " + ctx.frame->tag + "}";
    return false;
  }
  void endUnhandledChild(ParseContext& ctx) override {
    flushChars();
    flushBinary();
    *log_ += "{/unhandled " + ctx.frame->tag + "}";
  }
  void characters(ParseContext&, const char* t, std::size_t n) override {
    // Data of the other kind ends the run being gathered: text, block, text gives three entries in
    // order, while two text pieces in a row join into one.
    flushBinary();
    chars_.append(t, n);
  }
  void binaryData(ParseContext&, const char* d, std::size_t n) override {
    flushChars();
    bin_.append(d, n);
  }
  // The parent's run is flushed only after the child has written its trace, so text ahead of a
  // child is logged behind it: <T>a<V/></T> gives V first and then [t:a]. The child is dropped
  // here, since its trace is already in the log.
  std::unique_ptr<XtagHandler> endChild(ParseContext&, std::unique_ptr<XtagHandler>) override {
    flushChars();
    flushBinary();
    return nullptr;
  }

 private:
  // Pieces may be split differently; only their joined content counts.
  void flushChars() {
    if (!chars_.empty()) *log_ += "[t:" + chars_ + "]";
    chars_.clear();
  }
  void flushBinary() {
    if (!bin_.empty()) *log_ += "[b:" + bin_ + "]";
    bin_.clear();
  }
  std::string* log_;
  std::string chars_;
  std::string bin_;
};

std::string traceStream(const std::string& stream, std::size_t chunk, std::size_t elementLimit = 0) {
  std::string log;
  auto parser = newQcfParser(std::make_unique<TraceRoot>(&log), nullptr);
  parser->parseText("<Conversation>");
  parser->setElementLimit(elementLimit, "Limit");
  // The parser may hold back an unfinished token itself, but it must use up the buffer and leave
  // no bytes for the caller to offer again.
  feedStream(*parser, stream, chunk, [](const ParseBuffer& b) { EXPECT_EQ(b.position, b.length); });
  return log;
}

TEST(ConversationParser, StreamSplitAnywhereReadsTheSame) {
  const std::string stream =
      "<T A='a~1b&lt;'>~BA~2B~X</T>\n<U>text<V x='1'/>~B~2~2~X</U><skip><W/></skip>"
      "<Y>~B~X</Y><Z q='~1~1'>more~Bbin~Xtail</Z>";
  const std::string whole = traceStream(stream, stream.size());
  EXPECT_NE(whole.find("<T@1 A a~b<>[b:A~B]</T>"), std::string::npos) << whole;
  EXPECT_NE(whole.find("{unhandled skip}<W@2>"), std::string::npos) << whole;
  // Size 1 parts each tilde from its letter and cuts &lt; at every byte; the larger sizes move the
  // cuts through tags, values and blocks.
  for (std::size_t chunk = 1; chunk < stream.size(); ++chunk) {
    ASSERT_EQ(traceStream(stream, chunk), whole) << "chunk " << chunk;
    // Markup held back until its end must not change what is read.
    ASSERT_EQ(traceStream(stream, chunk, 64), whole) << "chunk " << chunk << " with a limit";
  }
}

TEST(ConversationParser, ARecordPastTheElementLimitRaisesWhateverItsPieces) {
  // 300 bytes are past the limit of 256 by themselves. The halves of 150 pass it only because the
  // text of both children counts toward the enclosing T.
  const std::string big(300, 'a');
  struct Case {
    const char* what;
    std::string stream;
  };
  const Case cases[] = {
      {"attribute", "<T A='" + big + "'/>"},
      {"attribute never ended", "<T A='" + big},
      {"'>' inside the value", "<T A='>" + big},
      {"text", "<T>" + big + "</T>"},
      {"text of children", "<T><U>" + big.substr(0, 150) + "</U><U>" + big.substr(0, 150) + "</U></T>"},
      {"comment never ended", "<T><!--" + big},
  };
  for (const Case& c : cases) {
    // Pieces of 7 and 64 bytes are below the limit, so the parser has to add up what it has read
    // across calls. The cases that never end must raise without waiting for a closing mark.
    for (std::size_t chunk : {std::size_t{0}, std::size_t{7}, std::size_t{64}}) {
      std::string log;
      auto parser = newQcfParser(std::make_unique<TraceRoot>(&log), nullptr);
      parser->parseText("<Conversation>");
      parser->setElementLimit(256, "Limit");
      try {
        feedStream(*parser, c.stream, chunk);
        ADD_FAILURE() << c.what << ", chunk " << chunk << ": no error";
      } catch (const std::length_error& e) {
        EXPECT_NE(std::string(e.what()).find("element of more than 256 bytes (Limit)"), std::string::npos)
            << c.what << ": " << e.what();
      }
    }
  }
  // Binary blocks are bounded by their records, not by this limit; records
  // below it pass however many there are.
  std::string log;
  auto parser = newQcfParser(std::make_unique<TraceRoot>(&log), nullptr);
  parser->parseText("<Conversation>");
  parser->setElementLimit(256, "Limit");
  std::string many;
  // Each record has about 110 bytes of markup around a block of 300. A count that took in the
  // block, or ran on from one record to the next, would pass 256 and raise.
  for (int i = 0; i < 100; ++i) many += "<T A='" + big.substr(0, 100) + "'>~B" + big + "~X</T>";
  EXPECT_NO_THROW(feedStream(*parser, many, 50));
  EXPECT_NE(log.find("[b:" + big + "]"), std::string::npos);
}

TEST(ConversationParser, ReadingCostsInProportionToTheBytesHoweverEscapedAndSplit) {
  // What the parser and its reader go through, not how long it takes: a
  // reader that went through a held-back token again at every piece or
  // escape would cost the square of the token's size.
  constexpr std::size_t kBytes = 64 << 10;
  std::string escapes;
  // An escape is two bytes, so half the count gives the same 65536 bytes of input as the plain
  // text.
  for (std::size_t i = 0; i < kBytes / 2; ++i) escapes += "~1";
  const std::string plain(kBytes, 'a');
  struct Case {
    const char* what;
    std::string stream;
  };
  const Case cases[] = {
      {"attribute", "<T A='" + plain + "'/>"},
      {"attribute of escapes", "<T A='" + escapes + "'/>"},
      {"attribute of '>'", "<T A='" + std::string(kBytes, '>') + "'/>"},
      {"text", "<T>" + plain + "</T>"},
      {"text of escapes", "<T>" + escapes + "</T>"},
      {"comment", "<T><!--" + plain + "--></T>"},
      {"many small records", [] {
         std::string s;
         while (s.size() < kBytes) s += "<T A='1'>~Bb~2~X</T><U/>";
         return s;
       }()},
  };
  for (const Case& c : cases) {
    const std::string whole = traceStream(c.stream, 0);
    // A limit of 1 MiB is not reached by these streams, but having it set must not make reading
    // dearer. Zero has to let tokens of 64 KiB through.
    for (std::size_t limit : {std::size_t{0}, std::size_t{1} << 20}) {
      for (std::size_t chunk : {std::size_t{1}, std::size_t{1460}}) {
        std::string log;
        auto parser = newQcfParser(std::make_unique<TraceRoot>(&log), nullptr);
        parser->parseText("<Conversation>");
        parser->setElementLimit(limit, "Limit");
        // The count so far is taken off below, which leaves out the cost of the opening tag.
        const std::uint64_t before = parser->readCost();
        feedStream(*parser, c.stream, chunk);
        EXPECT_EQ(log, whole) << c.what << ", chunk " << chunk << ", limit " << limit;
        // For the plain attribute the stream is 65545 bytes and the budget 4 * 65545 + 4096 =
        // 266276. Going through the held bytes again at every one-byte piece would add up to about
        // two billion.
        EXPECT_LE(parser->readCost() - before, 4 * c.stream.size() + 4096)
            << c.what << ", chunk " << chunk << ", limit " << limit;
      }
    }
  }
}

// Counts the binary bytes each handler was given.
class BinaryCounter : public XtagHandler {
 public:
  // The handlers share most_, but got_ belongs to one handler, so the result is the largest amount
  // a single handler received and not the sum over the tree.
  explicit BinaryCounter(std::size_t* most) : most_(most) {}
  std::unique_ptr<XtagHandler> createChildHandler(ParseContext& ctx) override {
    if (ctx.frame->tag == "skip") return nullptr;
    return std::make_unique<BinaryCounter>(most_);
  }
  void binaryData(ParseContext&, const char*, std::size_t n) override {
    got_ += n;
    *most_ = std::max(*most_, got_);
  }

 private:
  std::size_t* most_;
  std::size_t got_ = 0;
};

TEST(ConversationParser, ABinaryBodyPastItsLimitRaisesBeforeTheRecordHoldsIt) {
  const std::string big(1000, 'b');
  std::string tildes;
  // The 500 escapes are 1000 bytes in the stream and 500 once decoded, past the limit of 300 by
  // either count.
  for (int i = 0; i < 500; ++i) tildes += "~2";
  struct Case {
    const char* what;
    std::string stream;
    bool over;
  };
  // The limit applies to each record's own body. 200 + 200 in one M raises, also with a child
  // between the blocks or with both inside skip elements, while 200 in M and 200 in its child C
  // are counted apart and pass.
  const Case cases[] = {
      {"one block within", "<M>~B" + big.substr(0, 256) + "~X</M>", false},
      {"one block past", "<M>~B" + big + "~X</M>", true},
      {"tildes past", "<M>~B" + tildes + "~X</M>", true},
      {"a block that never ends", "<M>~B" + big, true},
      {"blocks of one record that add up", "<M>~B" + big.substr(0, 200) + "~X<C/>~B" + big.substr(0, 200) + "~X</M>",
       true},
      {"blocks given through children without a handler",
       "<M><skip>~B" + big.substr(0, 200) + "~X</skip><skip>~B" + big.substr(0, 200) + "~X</skip></M>", true},
      {"records each within", "<M>~B" + big.substr(0, 200) + "~X</M><M>~B" + big.substr(0, 200) + "~X</M>", false},
      {"a child's own body within", "<M>~B" + big.substr(0, 200) + "~X<C>~B" + big.substr(0, 200) + "~X</C></M>",
       false},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
      std::size_t most = 0;
      auto parser = newQcfParser(std::make_unique<BinaryCounter>(&most), nullptr);
      parser->parseText("<Conversation>");
      parser->setBinaryLimit(300, "BinaryBytes");
      try {
        feedStream(*parser, c.stream, chunk);
        EXPECT_FALSE(c.over) << c.what << ", chunk " << chunk << ": no error";
      } catch (const std::length_error& e) {
        EXPECT_TRUE(c.over) << c.what << ", chunk " << chunk << ": " << e.what();
        EXPECT_NE(std::string(e.what()).find("binary body of more than 300 bytes (BinaryBytes)"), std::string::npos)
            << e.what();
      }
      // Two blocks of 200 make 400 if the second is handed over before the raise. The block of
      // 1000 must be stopped before its handler has been given all of it.
      EXPECT_LE(most, 400u) << c.what << ", chunk " << chunk << ": what one handler was given";
    }
  }
}

// A record arriving in pieces is held in buffers grown by appends, and so
// in up to twice its bytes, some of them in two copies: what the parser
// says it holds is what those buffers took, and what a record that ended
// took goes back with it.
TEST(ConversationParser, WhatARecordBeingReadHoldsIsCountedAsAllocatedNotAsFilled) {
  constexpr std::size_t kBytes = 600000, kChunk = 1000;
  const struct {
    const char* what;
    std::string begins;
    std::string ends;
    bool goesBack;  // the XML reader keeps its copy of long markup
  } cases[] = {
      {"a binary body", "<Blob>~B", "~X</Blob>", true},
      {"a text", "<Blob>", "</Blob>", true},
      {"an attribute", "<Blob F='", "'/>", false},
  };
  for (const auto& c : cases) {
    Records out;
    auto parser = newQcfParser(std::make_unique<test::CollectingRoot>(&out), nullptr);
    parser->parseText("<Conversation>");
    // What is counted is what the limits of a connection judge.
    parser->setElementLimit(kBytes * 2, "ElementBytes");
    parser->setBinaryLimit(kBytes * 2, "BinaryBytes");
    const std::string unfinished = c.begins + std::string(kBytes, 'x');
    feedStream(*parser, unfinished, kChunk);
    // Counting only the filled bytes would give about 600000. The bound of 750000 is met only if
    // spare capacity or a second copy is counted too.
    EXPECT_GE(parser->heldBytes(), kBytes + kBytes / 4) << c.what;
    // The same parser goes on with the open element, and only now is the record complete and
    // collected in out.
    feedStream(*parser, c.ends, kChunk);
    ASSERT_EQ(out.size(), 1u) << c.what;
    // Less than 75000 bytes may remain, so the buffers of the ended record have to be released and
    // not kept for the next one.
    if (c.goesBack) EXPECT_LT(parser->heldBytes(), kBytes / 8) << c.what;
  }
}

TEST(ConversationParser, BadEscapeIsLoggedRaisedAndNotConsumed) {
  test::LogCapture logs;
  std::string log;
  auto parser = newQcfParser(std::make_unique<TraceRoot>(&log), nullptr);
  parser->parseText("<Conversation>");
  const std::string s = "<T>~Qrest";
  ParseBuffer b{s.data(), static_cast<std::int32_t>(s.size()), 0, 0};
  EXPECT_EQ(test::raisedText([&] { parser->parseStream(b); }), R"(0 && "Invalid escape character")");
  // Bytes 0 to 2 are <T> and byte 3 is the tilde, so 4 points at the Q, which stays unread. The 81
  // in the log is the character code of Q.
  EXPECT_EQ(b.position, 4);
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, R"(0 && "Invalid escape character": 81, state: 2)"));
}

// Text held back before an escape that is none is read first, so the fault
// named is the first of the stream whether it comes whole or byte by byte;
// and the escape's byte is named so that no raw byte reaches a console.
TEST(ConversationParser, TheFaultNamedIsTheFirstOfTheStreamHoweverItIsSplit) {
  // The first two streams have another fault ahead of ~Q, and that one must be named. The others
  // have only the escape: Q is shown as it is, the bytes f2 and 1b as hex.
  struct Case {
    std::string stream;
    std::string fault;
  } cases[] = {
      {"<T>&bogus;~Q", "undefined entity"},
      {"<T>\x89PNG~Q", "not well-formed (invalid token)"},
      {"<T>~Q", "an undefined escape \"~Q\""},
      {"<T>~\xf2", "an undefined escape \"~\\xf2\""},
      {"<T>~\x1b", "an undefined escape \"~\\x1b\""},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
      std::string log;
      auto parser = newQcfParser(std::make_unique<TraceRoot>(&log), nullptr);
      parser->parseText("<Conversation>");
      EXPECT_THROW(feedStream(*parser, c.stream, chunk), AssertionException) << c.fault << ", chunk " << chunk;
      EXPECT_EQ(parser->inputFault(), c.fault) << "chunk " << chunk;
    }
  }
}

TEST(ConversationParser, MalformedInputRaisesAndAFreshParserWorks) {
  const char* bad[] = {"<T></U>", "<T a='1' a='2'/>", "<<", "<T>&bogus;</T>"};
  for (const char* s : bad) {
    std::string text(s);
    EXPECT_EQ(test::raisedText([&] { test::parseStreamRecords(text, 1); }),
              R"(parser->parse(buf, len, 0) && "parse error!")")
        << s;
  }
  std::string deep;
  // Nesting 1001 levels deep is refused with the same text as broken markup. The test does not pin
  // down the deepest level allowed.
  for (int i = 0; i < 1001; ++i) deep += "<Item>";
  EXPECT_EQ(test::raisedText([&] { test::parseStreamRecords(deep); }), R"(parser->parse(buf, len, 0) && "parse error!")");
  auto recs = test::parseStreamRecords("<Item V='ok'/>");
  ASSERT_EQ(recs.size(), 1u);
}

TEST(ConversationParser, ParseErrorsLogTheReaderTextAndLine) {
  test::LogCapture logs;
  std::string text = "<Item V='1'/>\n<Item V='2'></Nope>";
  EXPECT_THROW(test::parseStreamRecords(text), AssertionException);
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "mismatched tag, at line: 2")) << "the error names the line";
}

TEST(ConversationParser, TruncatedOrBrokenFramingShowsAtTheEndOfTheStream) {
  // What a reader does at the end of its input: close the block and the
  // conversation; an unfinished element or block then fails.
  auto finish = [](const std::string& s) {
    Records out;
    auto parser = newQcfParser(std::make_unique<test::CollectingRoot>(&out), nullptr);
    parser->parseText("<Conversation>");
    // The added ~X closes an open block and is accepted when none is open, as the first case
    // shows. A Blob left open then meets </Conversation> as the wrong closing tag.
    feedStream(*parser, s + "~X</Conversation>", 0);
    // The call with no bytes and true marks the end of the input. A false result is turned into
    // the same exception type that feeding raises, so the callers need to expect only one.
    if (!parser->parse("", 0, true)) throw AssertionException(XtagInfo("incomplete", "", 0));
    return out.size();
  };
  EXPECT_EQ(finish("<Blob>~Babc~X</Blob>"), 1u);
  EXPECT_THROW(finish("<Blob>~Babc"), AssertionException);
  EXPECT_THROW(finish("<Blob>~Babc~"), AssertionException);
  EXPECT_THROW(finish("<Blob F='1"), AssertionException);
}

// The second reading that names a fault's byte: what comes before the
// failing piece goes in whole, that piece a byte at a time, and nothing
// after it, also when the fault does not come again (a receiver's own
// failure the first time), so a large input is not fed a byte at a time to
// its end.
TEST(ConversationParser, FindingAFaultFeedsOnlyTheFailingPieceByteByByte) {
  const std::vector<std::string> pieces = {"abcd", "efgh", "ijkl", "mnop"};
  struct Case {
    const char* what;
    std::string raiseOn;  // the piece fed that raises; empty: none does
    std::optional<std::uint64_t> found;
    std::vector<std::string> fed;
  } cases[] = {
      {"the fault comes again", "g", 6, {"abcd", "e", "f", "g"}},
      {"the fault does not come again", "", std::nullopt, {"abcd", "e", "f", "g", "h"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t at = 0;
    std::vector<std::string> fed;
    // The source gives one piece per call and an empty view when none is left. Counted from zero,
    // e is byte 4 and g is byte 6, the offset expected in the first case. In the second case ijkl
    // must not be fed.
    const std::optional<std::uint64_t> found = findStreamFault(
        [&]() -> std::string_view { return at < pieces.size() ? std::string_view(pieces[at++]) : std::string_view(); },
        4,
        [&](std::string_view piece) {
          // The piece is noted before the throw, so the byte that fails is in the list too.
          fed.emplace_back(piece);
          if (!c.raiseOn.empty() && piece == c.raiseOn) throw std::runtime_error("fault");
        });
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(fed, c.fed);
  }
}

TEST(ConversationParser, UnhandledTopLevelElementHandsItsContentToTheParent) {
  std::string log;
  auto parser = newQcfParser(std::make_unique<TraceRoot>(&log), nullptr);
  parser->parseText("<Conversation>");
  // The root gathers both t and z itself. In writes its trace at once, t follows when In ends, and
  // z when skip ends.
  feedStream(*parser, "<skip>t<In/>~Bz~X</skip>", 0);
  EXPECT_EQ(log, "<Conversation@1>{unhandled skip}<In@1></In>[t:t][b:z]{/unhandled skip}");
}

TEST(ConversationParser, ResetOriginAndRunning) {
  std::string log;
  auto parser = newQcfParser(std::make_unique<TraceRoot>(&log), nullptr);
  parser->parseText("<a><b><c>");
  // Three elements are still open, and reset has to drop them so that d can start a new document.
  // The root handler stays in use and writes the next trace.
  parser->reset();
  log.clear();
  parser->setOrigin(XtagInfo("", "script.xml", 40));
  parser->parseText("<d/>");
  EXPECT_EQ(log, "<d@40></d>");

  // A handler that stops the stream: the rest stays for the next call.
  Records out;
  struct Stopper : test::CollectingRoot {
    using CollectingRoot::CollectingRoot;
    QcfParser* parser = nullptr;
    std::unique_ptr<XtagHandler> endChild(ParseContext& ctx, std::unique_ptr<XtagHandler> c) override {
      // This runs inside parseStream, which then returns after the record at hand with the buffer
      // marked as stopped.
      parser->setRunning(false);
      return CollectingRoot::endChild(ctx, std::move(c));
    }
  };
  auto root = std::make_unique<Stopper>(&out);
  // The parser takes ownership of the root, so a plain pointer is kept to tell the root its parser
  // once that exists.
  Stopper* stopper = root.get();
  auto p2 = newQcfParser(std::move(root), nullptr);
  stopper->parser = p2.get();
  p2->parseText("<Conversation>");
  const std::string s = "<Item V='1'/><Item V='2'/>";
  ParseBuffer b{s.data(), static_cast<std::int32_t>(s.size()), 0, 0};
  p2->parseStream(b);
  EXPECT_EQ(b.stopped, 1);
  // The first Item is 13 bytes long, so the position is the start of the second one.
  EXPECT_EQ(b.position, 13);
  EXPECT_EQ(out.size(), 1u);
  // The running state and the buffer's mark are both set back, while the position is kept, so
  // reading goes on at byte 13.
  p2->setRunning(true);
  b.stopped = 0;
  p2->parseStream(b);
  EXPECT_EQ(out.size(), 2u);
}

class ScriptFiles : public test::TempDirTest {
 protected:
  std::string write(const std::string& name, const std::string& text) {
    put(name, text);
    return path(name);
  }
};

TEST_F(ScriptFiles, ExecuteFilePrefersTheCallbacksTextAndElseReadsTheFile) {
  // Null says that the callback has no text for the name, and the file is read instead. The parser
  // uses this object in each executeFile call, so it has to outlive the parser.
  struct Serving : QcfParserCallback {
    std::unique_ptr<std::string> loadScriptResource(const std::string& name) override {
      if (name == "served") return std::make_unique<std::string>("<Conversation><Item V='s'/></Conversation>");
      return nullptr;
    }
  } callback;
  Records out;
  auto parser = newQcfParser(std::make_unique<test::CollectingRoot>(&out), &callback);
  parser->executeFile("served");
  parser->executeFile(write("f.xml", "<Conversation>\n<Item V='f'/></Conversation>"));
  ASSERT_EQ(out.size(), 2u);
  // The cast is unchecked and relies on the first record being an Item, as the served text makes
  // it.
  EXPECT_EQ(static_cast<ItemRec*>(out[0].get())->V, "s");
  EXPECT_EQ(out[1]->xtagInfo().line, 2);
  EXPECT_EQ(out[1]->xtagInfo().source, (dir_ / "f.xml").string());
}

TEST_F(ScriptFiles, MissingOrBrokenScriptsFailWithTheirTexts) {
  test::LogCapture logs;
  Records out;
  auto parser = newQcfParser(std::make_unique<test::CollectingRoot>(&out), nullptr);
  const std::string missing = (dir_ / "none.xml").string();
  // Without a callback the name goes to loadResource, which logs the reason as a warning and
  // returns nothing; executeFile then raises on the empty result.
  EXPECT_EQ(test::raisedText([&] { parser->executeFile(missing); }),
            R"x(buf.get() && "Load resource failed in executeFile()")x");
  EXPECT_TRUE(logs.contains(log4cplus::WARN_LOG_LEVEL, "Error in loadResource(): " + missing + ", error: FileIOException("));
  EXPECT_EQ(test::raisedText([&] { parser->executeFile(write("bad.xml", "<Conversation>\n<Item></Conversation>")); }),
            R"x(parser->parse(buf->c_str(), buf->length(), 1) && "parse error!")x");
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "mismatched tag, at line: 2"));
}

TEST_F(ScriptFiles, ResourcesOfTwentyMillionBytesAreRefused) {
  test::LogCapture logs;
  std::string big(19999999, 'x');
  EXPECT_TRUE(loadResource(write("small", big)));
  // 19999999 bytes were still accepted. One more makes 20000000, which the strict comparison
  // refuses with a logged error and an empty result, not an exception.
  big.push_back('x');
  EXPECT_FALSE(loadResource(write("big", big)));
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, R"(sz < 20000000 && "Resource too large": 20000000)"));
}

}  // namespace
}  // namespace ks
