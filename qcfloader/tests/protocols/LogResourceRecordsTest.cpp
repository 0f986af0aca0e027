/*
 * Checks the generated log and resource record types by comparing text, field values and raised
 * failures. Records come from parsing an XML string with a schema getter, or from a new...Rec
 * factory, and compose turns them back into text for an exact comparison. The log tests cover
 * required attributes, omitted defaults, child order and the encoding of log entries. The resource
 * tests cover language texts, grouped tags and their delivery to a protocol receiver. No state is
 * shared between the tests, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "qcfloader/protocols/LogRecords.gen.h"
#include "qcfloader/protocols/ResourceRecords.gen.h"
#include "testsupport/RoundTripSupport.h"

namespace ks {
namespace {

using rtest::compose;
using rtest::parseAll;
using rtest::parseAs;
using rtest::raised;

using rtest::expectRoundTrips;
using rtest::Sample;

TEST(LogRecords, RoundTripExactly) {
  // Several samples pick values that differ from a record's defaults, since compose leaves
  // defaults out. For example, BufferSize='4096' differs from the default 65536, and Count='10'
  // from the default 5.
  const Sample samples[] = {
      {&CreateLogFileAppenderRec_Impl::getSchema,
       "<CreateLogFileAppender Appender='a' FileName='f.log' ImmFlush='N' Append='Y'/>"},
      {&CreateLogConsoleAppenderRec_Impl::getSchema, "<CreateLogConsoleAppender Appender='c' ImmFlush='N'/>"},
      {&CreateLogRollingFileAppenderRec_Impl::getSchema,
       "<CreateLogRollingFileAppender Appender='MainLog' FileName='d/t.log' Size='10000000' Count='10' "
       "ImmFlush='N'/>"},
      {&OpenXmlFileAppenderRec_Impl::getSchema,
       "<OpenXmlFileAppender Appender='x' FileName='f.xml' ImmFlush='N' Append='N' BufferSize='4096'/>"},
      {&OpenXmlAppenderStationRec_Impl::getSchema, "<OpenXmlAppenderStation Appender='SysWorking'/>"},
      {&ConfigureLogAppenderRec_Impl::getSchema,
       "<ConfigureLogAppender Appender='MainLog' Pattern='%D{%m/%d %X} %t %-5p -%x %m [%.20l]%n' "
       "Threshold='20000'><Logger Logger='(Root)'/><Logger Logger='ZurSystem.Initialize'/>"
       "</ConfigureLogAppender>"},
      {&ConfigureLogAppenderRec_Impl::getSchema, "<ConfigureLogAppender Appender='a'></ConfigureLogAppender>"},
      {&ConfigureLoggerRec_Impl::getSchema, "<ConfigureLogger Logger='Kestrin.Recorder.Packet' Level='20000'/>"},
      {&SetBreakOnKeywordsRec_Impl::getSchema,
       "<SetBreakOnKeywords Override='Y'><Keyword Contains='c' StartsWith='s' Equals='e'/><Keyword/>"
       "</SetBreakOnKeywords>"},
      {&SetBreakOnKeywordsRec_Impl::getSchema, "<SetBreakOnKeywords></SetBreakOnKeywords>"},
      {&LogEntryRec_Impl::getSchema, "<LE U='Loader' L='400' F='QcfLoader.cpp' N='12' T='10000ms'>~Ba~2b~X</LE>"},
      {&LogEntryRec_Impl::getSchema, "<LE T='12345'></LE>"},
  };
  for (const Sample& s : samples) expectRoundTrips(s);
}

TEST(LogRecords, RequiredAttributesFailWhileTheElementIsParsed) {
  const struct {
    XtagSchemaGetter schema;
    const char* text;
    // Expected text of the raised assertion: the condition together with its message. Rewording
    // either one in the generated records breaks the match.
    const char* failure;
  } cases[] = {
      {&CreateLogFileAppenderRec_Impl::getSchema, "<CreateLogFileAppender FileName='f'/>",
       R"(Appender.size() > 0 && "Unspecified @Appender")"},
      {&CreateLogFileAppenderRec_Impl::getSchema, "<CreateLogFileAppender Appender='a'/>",
       R"(FileName.size() > 0 && "Unspecified @FileName")"},
      {&CreateLogConsoleAppenderRec_Impl::getSchema, "<CreateLogConsoleAppender/>",
       R"(Appender.size() > 0 && "Unspecified @Appender")"},
      {&CreateLogRollingFileAppenderRec_Impl::getSchema, "<CreateLogRollingFileAppender Appender='a'/>",
       R"(FileName.size() > 0 && "Unspecified @FileName")"},
      {&OpenXmlFileAppenderRec_Impl::getSchema, "<OpenXmlFileAppender Appender='a'/>",
       R"(FileName.size() > 0 && "Unspecified @FileName")"},
      {&OpenXmlAppenderStationRec_Impl::getSchema, "<OpenXmlAppenderStation/>",
       R"(Appender.size() > 0 && "Unspecified @Appender")"},
      {&ConfigureLogAppenderRec_Impl::getSchema, "<ConfigureLogAppender/>",
       R"(Appender.size() > 0 && "Unspecified @Appender")"},
      // The child fails as its own element, before its parent is complete.
      {&ConfigureLogAppenderRec_Impl::getSchema,
       "<ConfigureLogAppender Appender='a'><Logger Logger='x'/><Logger/></ConfigureLogAppender>",
       R"(Logger.size() > 0 && "Unspecified @Logger")"},
      {&ConfigureLoggerRec_Impl::getSchema, "<ConfigureLogger Level='1'/>",
       R"(Logger.size() > 0 && "Unspecified @Logger")"},
      {&ResGroupRec_Impl::getSchema, "<ResGroup Prefix=''><ResText Rid='r'/></ResGroup>",
       R"(Prefix.size() > 0 && "Unspecified @Prefix")"},
  };
  for (const auto& c : cases) EXPECT_EQ(raised([&] { parseAll(c.schema, c.text); }), c.failure) << c.text;
  // The loop compares only the failure text, so one of its inputs is parsed again here to read the
  // source name carried by the exception.
  try {
    parseAll(&OpenXmlAppenderStationRec_Impl::getSchema, "<OpenXmlAppenderStation/>");
  } catch (const AssertionException& e) {
    EXPECT_EQ(e.info().source, "QcfLoaderProtocols");
  }
}

TEST(LogRecords, DefaultsAreLeftOutAndChangedOnesWritten) {
  auto root = parseAs<ConfigureLoggerRec>(&ConfigureLoggerRec_Impl::getSchema, "<ConfigureLogger Logger='(Root)'/>");
  // A fatal check, because the lines below dereference the parsed record.
  ASSERT_TRUE(root);
  // An absent Level reads as -1, and because that is the default, composing adds no Level
  // attribute.
  EXPECT_EQ(root->Level, -1);
  EXPECT_EQ(compose(*root), "<ConfigureLogger Logger='(Root)'/>");

  auto console = newCreateLogConsoleAppenderRec();
  console->Appender = "c";
  EXPECT_TRUE(console->ImmFlush);
  EXPECT_TRUE(console->LogStderr);
  EXPECT_EQ(compose(*console), "<CreateLogConsoleAppender Appender='c'/>");
  // Only the changed flag appears in the output; ImmFlush is still true and stays left out.
  console->LogStderr = false;
  EXPECT_EQ(compose(*console), "<CreateLogConsoleAppender Appender='c' LogStderr='N'/>");

  auto rolling = newCreateLogRollingFileAppenderRec();
  EXPECT_EQ(rolling->Size, 4000000);
  EXPECT_EQ(rolling->Count, 5);
  auto xmlFile = newOpenXmlFileAppenderRec();
  EXPECT_TRUE(xmlFile->Append);
  EXPECT_EQ(xmlFile->BufferSize, 65536);
  EXPECT_EQ(newConfigureLogAppenderRec()->Threshold, -1);
  // The element name is shorter than the type name: an ESK_KeywordRec is written as Keyword.
  EXPECT_EQ(newESK_KeywordRec()->tag(), "Keyword");
}

TEST(LogRecords, LoggerChildrenKeepOrderAndDuplicatesThroughClone) {
  auto cfg = parseAs<ConfigureLogAppenderRec>(
      &ConfigureLogAppenderRec_Impl::getSchema,
      "<ConfigureLogAppender Appender='x'><Logger Logger='a'/><Logger Logger='b'/><Logger Logger='a'/>"
      "</ConfigureLogAppender>");
  ASSERT_TRUE(cfg);
  auto copy = cfg->clone();
  // Changes the original after cloning. If the copy shared its children, the first name collected
  // below would be "changed" instead of "a".
  cfg->loggers[0]->Logger = "changed";
  ASSERT_EQ(copy->loggers.size(), 3u);
  std::vector<std::string> names;
  for (LoggerRec* l : copy->loggers) names.push_back(l->Logger);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "a"}));
}

TEST(LogRecords, LogEntryCarriesItsPartsAttributesTimeAndMessage) {
  // The attributes are deliberately given in the order T, N, U, L. Composing below yields U, L, N,
  // T, so the output order does not depend on the input order.
  auto le = parseAs<LogEntryRec>(&LogEntryRec_Impl::getSchema,
                                 "<LE T='10000ms' N='7' U='Loader' L='200'>~Bline 1~2~X</LE>");
  ASSERT_TRUE(le);
  // T counts 10000 units per millisecond, so 10000ms becomes 10000 * 10000 = 100000000.
  EXPECT_EQ(le->T, 100000000);
  EXPECT_EQ(le->LogDataPart->U, "Loader");
  EXPECT_EQ(le->LogDataPart->body, "line 1~");
  EXPECT_EQ(compose(*le), "<LE U='Loader' L='200' N='7' T='10000ms'>~Bline 1~2~X</LE>");
  le->T = 100000001;  // not a whole number of milliseconds
  le->LogDataPart->body.clear();
  // 100000001 leaves a remainder of 1 when divided by 10000, so T is written as the plain count
  // without the ms suffix and loses nothing. An empty body writes no ~B and ~X markers either.
  EXPECT_EQ(compose(*le), "<LE U='Loader' L='200' N='7' T='100000001'></LE>");
  auto made = newLogEntryRec();
  // A fresh entry has no attribute to write, yet still gets an opening and a closing tag rather
  // than the self-closing form.
  EXPECT_EQ(compose(*made), "<LE></LE>");
}

TEST(ResourceRecords, RoundTripExactly) {
  // ResText and Translate share one schema and record type; the record keeps the tag it was parsed
  // from.
  const Sample samples[] = {
      {&ResTextRec_Impl::getSchema,
       "<ResText Rid='r' En='e' Cht='c' Chs='s' Pg='p' Sp='sp' Ru='ru' Kr='k' Thai='t' Jp='j' He='h' De='d' "
       "Ref='x'/>"},
      {&ResTextRec_Impl::getSchema, "<Translate Rid='VErr:VideoLoss' En='VIDEO LOSS'/>"},
      {&ResGroupRec_Impl::getSchema,
       "<ResGroup Prefix='Player.'><ResText Rid='NS:Connected' En='CONNECTED'/><ResGroup Prefix='Msg.'>"
       "<Translate Rid='t' En='x'/></ResGroup></ResGroup>"},
      {&RefTextRec_Impl::getSchema, "<RefText Rid='r' Text='t' ForceText='Y'><Res Rid='x' En='e'/></RefText>"},
      {&RefTextRec_Impl::getSchema, "<RefText></RefText>"},
      {&SetActiveLocaleRec_Impl::getSchema,
       "<SetActiveLocale Locale='Cht' LoadPersistKey='Software\\Vantorel\\ZUR\\LocalConsole'/>"},
      {&ExportLanguageRec_Impl::getSchema, "<ExportLanguage Lang='En' FileName='en.lang' Options='o'/>"},
      {&ImportLanguageRec_Impl::getSchema, "<ImportLanguage Lang='Cht' FileName='cht.lang' Options=':primary:'/>"},
  };
  for (const Sample& s : samples) expectRoundTrips(s);
}

TEST(ResourceRecords, TextByIndexReachesTheElevenLanguages) {
  auto t = newResTextRec();
  const char* const byIndex[] = {"en", "cht", "chs", "pg", "sp", "ru", "kr", "thai", "jp", "he", "de"};
  // Language indexes start at 1 while the array starts at 0, so index 8 takes byIndex[7], "thai".
  for (int i = 1; i <= 11; ++i) t->setTextByIndex(i, byIndex[i - 1]);
  EXPECT_EQ(compose(*t),
            "<ResText En='en' Cht='cht' Chs='chs' Pg='pg' Sp='sp' Ru='ru' Kr='kr' Thai='thai' Jp='jp' He='he' "
            "De='de'/>");
  EXPECT_EQ(t->textByIndex(8), &t->Thai);
  // Indexes just outside 1 to 11 give a null pointer, so callers must check before dereferencing.
  EXPECT_EQ(t->textByIndex(0), nullptr);
  EXPECT_EQ(t->textByIndex(12), nullptr);
  // Setting an out-of-range index does nothing. Rid and Ref are checked because they are the
  // record's text fields that no language index may reach.
  t->setTextByIndex(12, "ignored");
  EXPECT_EQ(t->Rid, "");
  EXPECT_EQ(t->Ref, "");

  auto two = newResTextRec();
  two->En = "E";
  two->Rid = "R";
  // Rid comes first although En was assigned first: the output order is fixed by the record, not
  // by assignment.
  EXPECT_EQ(compose(*two), "<ResText Rid='R' En='E'/>");
}

// Records what reaches the operations of the resource protocol, in order.
struct ResReceiver : ResConfigProtocol {
  // Text entries hold the operation name, the Rid and, after the @, the record's own tag, so a
  // record delivered through the wrong operation would show up as a mismatch.
  std::vector<std::string> got;
  void ResText(std::unique_ptr<ResTextRec> r) override { got.push_back("ResText " + r->Rid + "@" + r->tag()); }
  // Logs only the prefix and does not descend into the nested group's body.
  void ResGroup(std::unique_ptr<ResGroupRec> r) override { got.push_back("ResGroup " + r->Prefix); }
  void Translate(std::unique_ptr<ResTextRec> r) override { got.push_back("Translate " + r->Rid + "@" + r->tag()); }
};

TEST(ResourceRecords, GroupStoresItsTagsInOrderAndDropsOthers) {
  auto g = parseAs<ResGroupRec>(&ResGroupRec_Impl::getSchema,
                                "<ResGroup Prefix='Player.'><ResText Rid='a'/><Other Rid='x'/><Translate Rid='b'/>"
                                "<ResGroup Prefix='In.'/></ResGroup>");
  ASSERT_TRUE(g);
  // Four children are parsed, but Other is not an operation of the protocol and is dropped without
  // an error, leaving three.
  EXPECT_EQ(g->Body->storedCount(), 3u);
  // Cloned before delivery, since the operations receive their records as unique_ptr. The composed
  // text below then does not depend on what delivery leaves in g.
  auto copy = g->clone();
  ResReceiver r;
  g->Body->deliverAllTo(r);
  EXPECT_EQ(r.got, (std::vector<std::string>{"ResText a@ResText", "Translate b@Translate", "ResGroup In."}));
  EXPECT_EQ(compose(*copy),
            "<ResGroup Prefix='Player.'><ResText Rid='a'/><Translate Rid='b'/><ResGroup Prefix='In.'></ResGroup>"
            "</ResGroup>");

  // Stored through the Translate operation, a factory-made record takes that name.
  auto stg = newResConfigProtocolStgImpl();
  auto t = newResTextRec();
  t->Rid = "c";
  stg->Translate(std::move(t));
  auto holder = newResGroupRec();
  holder->Prefix = "P";
  // Hands the filled storage over to the group's body; stg must not be used after the move.
  holder->Body.setStorage(std::move(stg));
  EXPECT_EQ(compose(*holder), "<ResGroup Prefix='P'><Translate Rid='c'/></ResGroup>");
}

TEST(ResourceRecords, RefTextWritesItsChildAsRes) {
  auto ref = newRefTextRec();
  EXPECT_EQ(compose(*ref), "<RefText></RefText>");
  auto res = newResTextRec();
  res->Rid = "r";
  // The record's own tag is ResText, but once placed in the parent's Res field it is written under
  // that field's name.
  EXPECT_EQ(res->tag(), "ResText");
  ref->Res.reset(std::move(res));
  ref->Text = "t";
  EXPECT_EQ(compose(*ref), "<RefText Text='t'><Res Rid='r'/></RefText>");
  auto copy = ref->clone();
  // Clearing the original drops its child, while the clone keeps a separate one and still reads
  // "r".
  ref->reset();
  EXPECT_FALSE(ref->Res);
  EXPECT_EQ(copy->Res->Rid, "r");
}

}  // namespace
}  // namespace ks
