/*
 * Checks the XML reader through the events it reports and the XML and Qcf composers through the
 * bytes they emit, mostly against exact strings. The reader pushes events into a callback, which
 * EventLog flattens into one string, while feed() drives a whole parse in chunks of a chosen size.
 * The composers hold their output in a buffer, so a test has to call flush() before the StringSink
 * shows the complete text. A RecordingSpy can be attached to the Qcf composer to see what a
 * recorder receives next to what the sink receives.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/conversation/ConversationRecorder.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "kscore/markup/QcfComposer.h"
#include "kscore/markup/XmlParser.h"
#include "kscore/tests/records/RecordTestSupport.h"

namespace ks {
namespace {

// Writes every event as text so two runs can be compared.
class EventLog : public XmlParserCallback {
 public:
  void startElement(const char* name, const char** atts) override {
    log += "<";
    log += name;
    // The attributes arrive as name, value, name, value, closed by a null pointer.
    for (const char** a = atts; *a; a += 2) log += std::string(" ") + a[0] + "=" + a[1];
    log += ">";
  }
  void endElement(const char* name) override { log += std::string("</") + name + ">"; }
  // Text goes in without any mark of where a call began or ended. That is what lets runs with
  // different chunk sizes compare equal, since the reader may split text differently.
  void characters(const char* text, int n) override { log.append(text, static_cast<std::size_t>(n)); }
  std::string log;
  bool throwOnStart = false;
};

// Passes the document on in pieces of `chunk` bytes, then sends an empty final piece so that the
// reader can tell whether the document is complete. A failing piece ends the loop, and the events
// logged up to then are still returned. `chunk` must be above zero or the loop would not advance.
std::string feed(const std::string& doc, std::size_t chunk, bool* ok = nullptr) {
  EventLog events;
  auto reader = newXmlParser(&events);
  bool good = true;
  for (std::size_t at = 0; at < doc.size() && good; at += chunk)
    good = reader->parse(doc.data() + at, std::min(chunk, doc.size() - at), false) != 0;
  if (good) good = reader->parse("", 0, true) != 0;
  if (ok) *ok = good;
  return events.log;
}

// A chunk size of one splits every tag, entity reference, CDATA marker and comment across calls,
// so the reader has to keep its state between them.
TEST(XmlReader, OneByteAtATimeGivesTheSameEvents) {
  const std::string doc =
      "<?xml version=\"1.0\"?><!-- c --><a x=\"1\" y='&lt;&#65;'>t1<b/><![CDATA[<raw>]]><?pi d?>\n"
      "<ns:c xmlns:ns='u'>&amp;</ns:c></a>";
  const std::string whole = feed(doc, doc.size());
  EXPECT_EQ(whole, "<a x=1 y=<A>t1<b></b><raw>\n<ns:c xmlns:ns=u>&</ns:c></a>");
  EXPECT_EQ(feed(doc, 1), whole);
}

// An internal subset is accepted, but a reference to the entity it declares yields no text. The
// predefined &gt; still does, which is the second '>' in the expected log. An external subset
// makes the parse fail.
TEST(XmlReader, DtdEntitiesAreDroppedAndExternalSubsetsRefused) {
  EXPECT_EQ(feed("<!DOCTYPE a [<!ENTITY e 'boom'>]><a>&e;&gt;</a>", 1000), "<a>></a>");
  EventLog events;
  auto reader = newXmlParser(&events);
  EXPECT_STREQ(reader->errorString(), "<NULL>");
  EXPECT_EQ(reader->parse("<!DOCTYPE a SYSTEM 'x.dtd'><a/>", 30, true), 0);
  EXPECT_STREQ(reader->errorString(), "document is not standalone");
}

TEST(XmlReader, NestingIsCappedAt1000Levels) {
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<a>";
    for (int i = 0; i < depth; ++i) s += "</a>";
    return s;
  };
  bool ok = false;
  // 1000 levels take 7000 bytes, so the document spans two chunks and the depth has to carry over
  // from one parse call to the next.
  feed(nested(1000), 4096, &ok);
  EXPECT_TRUE(ok);
  feed(nested(1001), 4096, &ok);
  EXPECT_FALSE(ok);
}

// The exception leaves parse() in the middle of the document, with <a> still open. After reset()
// the same reader and callback accept a new document from its beginning.
TEST(XmlReader, ReceiverExceptionPassesOutAndResetRecovers) {
  struct Thrower : EventLog {
    void startElement(const char* name, const char** atts) override {
      if (std::string(name) == "bad") throw std::runtime_error("x");
      EventLog::startElement(name, atts);
    }
  } events;
  auto reader = newXmlParser(&events);
  EXPECT_THROW(reader->parse("<a><bad/><c/></a>", 17, true), std::runtime_error);
  reader->reset();
  // The log still holds the <a> reported before the exception.
  events.log.clear();
  EXPECT_EQ(reader->parse("<z/>", 4, true), 1);
  EXPECT_EQ(events.log, "<z></z>");
}

// Ignorable means empty, a single line break in any of its three forms, or a run of spaces. A tab,
// two line breaks or a mix of spaces and line breaks counts as content.
TEST(XmlReader, IgnorableWhitespace) {
  struct Case {
    const char* text;
    bool ignorable;
  };
  for (const Case& c : {Case{"", true}, Case{"\n", true}, Case{"\r", true}, Case{"\r\n", true}, Case{" ", true},
                        Case{"   ", true}, Case{"\t", false}, Case{" \n", false}, Case{"\n\n", false},
                        Case{"a", false}})
    EXPECT_EQ(XmlParser::isIgnorableWhitespace(c.text, std::strlen(c.text)), c.ignorable) << '"' << c.text << '"';
}

// A buffer that is exactly full is not written until more arrives: 2048 bytes cause no write
// before flush(), and 2049 cause one, leaving the rest to flush().
TEST(XmlComposer, BufferReachesTheSinkInFullBlocks) {
  for (std::size_t n : {std::size_t(2048), std::size_t(2049)}) {
    test::StringSink sink;
    auto c = newXmlComposer(&sink);
    const std::string text(n, 'x');
    c->writeText(text.data(), static_cast<long>(n), false);
    EXPECT_EQ(sink.writes, n == 2048 ? 0 : 1);
    c->flush();
    EXPECT_EQ(sink.writes, n == 2048 ? 1 : 2);
    EXPECT_EQ(sink.text, text);
  }
  test::StringSink sink;
  {
    auto c = newXmlComposer(&sink);
    c->bareEmptyElement("lost");
  }
  EXPECT_EQ(sink.text, "") << "the destructor does not flush";
}

// With indentation on, a start tag gets a line break and one tab per open level before it. End
// tags and text stay where they are, because a break there would add to the content.
TEST(XmlComposer, IndentsStartTagsOnlyWhenAsked) {
  for (int mode : {0, 1}) {
    test::StringSink sink;
    auto c = newXmlComposer(&sink);
    c->setIndentMode(mode);
    c->startElement("a", nullptr);
    c->emptyElement("b", nullptr);
    c->characters("t", -1);
    c->endElement("a");
    c->flush();
    EXPECT_EQ(sink.text, mode ? "\n<a>\n\t<b/>t</a>" : "<a><b/>t</a>");
  }
}

// The seven are < > & ' " and the two line-break characters. The tab and the control byte 1 pass
// through unchanged.
TEST(XmlComposer, EscapesExactlySevenBytes) {
  test::StringSink sink;
  auto c = newXmlComposer(&sink);
  const char* atts[] = {"v", "a<'b>&\"c\t\n\r\x01", nullptr};
  c->emptyElement("e", atts);
  c->flush();
  EXPECT_EQ(sink.text, "<e v='a&lt;&apos;b&gt;&amp;&quot;c\t&#10;&#13;\x01'/>");
}

// The text is parsed and written again from its events: quotes become single, <b/> becomes a pair
// of tags, and the comment and the whitespace between tags disappear. Nothing after the end of the
// first root element is written.
TEST(XmlComposer, WriteTextAsXmlNormalises) {
  test::StringSink sink;
  auto c = newXmlComposer(&sink);
  c->writeText("<a x=\"1\">\n  <b/><!-- c -->t</a><second/>", -1, true);
  c->flush();
  EXPECT_EQ(sink.text, "<a x='1'><b></b>t</a>");
}

class RecordingSpy : public ConversationRecorder {
 public:
  void write(int stream, const char* data, std::size_t n) override {
    // The brackets mark each call, so a comparison also shows how the data was divided.
    log += "[" + std::to_string(stream) + ":" + std::string(data, n) + "]";
  }
  void recordBlock(const char* data, std::size_t n) override { log += "[block:" + std::string(data, n) + "]"; }
  void close() override {}
  std::string log;
};

// In the body, ~B opens a block, ~X closes it and ~2 stands for a tilde, so A~B becomes ~BA~2B~X.
// An empty body gives an empty element with no block at all.
TEST(QcfComposer, WritesTheStreamExampleByteExact) {
  auto rec = newLogDataRec();
  rec->setTag("T");
  rec->U = "a<b";
  rec->body = std::string("A~B", 3);
  EXPECT_EQ(test::composeStream(*rec), "<T U='a&lt;b'>~BA~2B~X</T>");
  rec->body = "~~~";
  EXPECT_EQ(test::composeStream(*rec), "<T U='a&lt;b'>~B~2~2~2~X</T>");
  rec->body.clear();
  EXPECT_EQ(test::composeStream(*rec), "<T U='a&lt;b'/>");
}

TEST(QcfComposer, BinaryBlocksAreCompleteAndEmptyOnesVanish) {
  test::StringSink sink;
  auto c = newQcfComposer(nullptr, &sink);
  c->writeBinary("x", 0);
  EXPECT_EQ(sink.text, "");
  c->xmlComposer().startElement("a", nullptr);
  c->writeBinary("1~", 2);
  // A second write opens a block of its own instead of extending the one before.
  c->writeBinary("2", 1);
  c->xmlComposer().endElement("a");
  c->flush();
  EXPECT_EQ(sink.text, "<a>~B1~2~X~B2~X</a>");
  try {
    c->writeBinary("x", -1);
    FAIL();
  } catch (const AssertionException& e) {
    EXPECT_EQ(e.info().text, "len > 0");
  }
}

// A tilde in markup reaches the sink as ~1 and one in a binary block as ~2. The recorder gets both
// unescaped, and the block without its ~B and ~X frame.
TEST(QcfComposer, RecorderSeesPlainTildesAndTheSinkEscapedOnes) {
  test::StringSink sink;
  RecordingSpy spy;
  auto c = newQcfComposer(nullptr, &sink);
  c->setRecorder(&spy);
  auto p = newPropertyRec();
  p->Name = "a~b";
  p->compose(*c);
  c->writeBinary("~", 1);
  c->flush();
  EXPECT_EQ(sink.text, "<Property Name='a~1b'/>~B~2~X");
  EXPECT_EQ(spy.log, "[0:<Property Name='a~b'/>][block:~]");
}

// The format name is compared with its case: "tab" behaves like an empty format.
TEST(QcfComposer, TabFormatTurnsIndentationOn) {
  for (const char* format : {"Tab", "tab", ""}) {
    test::StringSink sink;
    auto cfg = newQcfComposerConfigRec();
    cfg->Format = format;
    auto c = newQcfComposer(std::move(cfg), &sink);
    newPropertyRec()->compose(*c);
    c->flush();
    EXPECT_EQ(sink.text, std::string(format) == "Tab" ? "\n<Property/>" : "<Property/>") << format;
  }
}

TEST(QcfComposer, LogFormAppendsTheLength) {
  auto rec = newProtectThreadRec();
  rec->setTag("T");
  rec->Level = 1;
  EXPECT_EQ(test::logForm(*rec), "<T Level='1'/>(14)");
}

}  // namespace
}  // namespace ks
