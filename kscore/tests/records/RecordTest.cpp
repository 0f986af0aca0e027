/*
 * Checks that records survive the trip from text to object and back, and covers conversion limits,
 * defaults, required attributes, children, bodies, clones, masking in logs and stored calls.
 * Typically parseAs or parseOne builds a record from a short XML text, the test inspects its
 * fields, and composeStream turns it back into text to compare. Input with tilde-coded binary
 * parts goes through parseStreamRecords instead, because the plain XML parse leaves such codes as
 * character data. Raised assertions are compared as text through raisedText, and warnings are
 * counted by a LogCapture that has to exist before the parse starts.
 */
#include <gtest/gtest.h>

#include "testsupport/Raised.h"

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/tests/KsTestRecords.gen.h"
#include "kscore/tests/records/RecordTestSupport.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

using test::composeStream;
using test::parseAs;
using test::parseOne;

// Numbers are read as a prefix: leading blanks are skipped and reading stops at the first
// character that does not fit, so ' -42x' gives -42 and 'abc' gives 0. Values beyond the range
// stop at the nearest limit instead of wrapping, but U='-1' does come out as 4294967295.
TEST(AttributeText, EveryKindReadsItsTextForms) {
  struct Case {
    const char* xml;
    std::function<bool(KindsRec&)> check;
  };
  // For T only the suffix ms scales, by 10000: '2000ms' gives 20000000, while '2000' and '5s' keep
  // their bare number. The fraction is dropped before scaling, so '1.5ms' gives 10000, and a
  // product too large for 64 bits stops at INT64_MAX. The spellings of NaN and infinity must give
  // 0.0 for D, although strtod would accept them.
  const Case cases[] = {
      {"<Kinds I=' -42x'/>", [](KindsRec& r) { return r.I == -42; }},
      {"<Kinds I='99999999999'/>", [](KindsRec& r) { return r.I == 2147483647; }},
      {"<Kinds I='-99999999999'/>", [](KindsRec& r) { return r.I == -2147483647 - 1; }},
      {"<Kinds I='abc'/>", [](KindsRec& r) { return r.I == 0; }},
      {"<Kinds U='4294967295'/>", [](KindsRec& r) { return r.U == 4294967295u; }},
      {"<Kinds U='4294967296'/>", [](KindsRec& r) { return r.U == 4294967295u; }},
      {"<Kinds U='3000000000'/>", [](KindsRec& r) { return r.U == 3000000000u; }},
      {"<Kinds U='-1'/>", [](KindsRec& r) { return r.U == 4294967295u; }},
      {"<Kinds L='-9223372036854775808'/>", [](KindsRec& r) { return r.L == INT64_MIN; }},
      {"<Kinds L='99999999999999999999'/>", [](KindsRec& r) { return r.L == INT64_MAX; }},
      {"<Kinds T='2000ms'/>", [](KindsRec& r) { return r.T == 20000000; }},
      {"<Kinds T='2000'/>", [](KindsRec& r) { return r.T == 2000; }},
      {"<Kinds T='5s'/>", [](KindsRec& r) { return r.T == 5; }},
      {"<Kinds T='1.5ms'/>", [](KindsRec& r) { return r.T == 10000; }},
      {"<Kinds T='x'/>", [](KindsRec& r) { return r.T == 0; }},
      {"<Kinds T='9223372036854775807ms'/>", [](KindsRec& r) { return r.T == INT64_MAX; }},
      {"<Kinds D=' -2.5e3z'/>", [](KindsRec& r) { return r.D == -2500.0; }},
      {"<Kinds D='.5'/>", [](KindsRec& r) { return r.D == 0.5; }},
      {"<Kinds D='x'/>", [](KindsRec& r) { return r.D == 0.0; }},
      {"<Kinds D='nan'/>", [](KindsRec& r) { return r.D == 0.0; }},
      {"<Kinds D='-inf'/>", [](KindsRec& r) { return r.D == 0.0; }},
      {"<Kinds D=' Infinity'/>", [](KindsRec& r) { return r.D == 0.0; }},
      {"<Kinds D='+NaN(1)'/>", [](KindsRec& r) { return r.D == 0.0; }},
      {"<Kinds B='Y'/>", [](KindsRec& r) { return r.B; }},
      {"<Kinds B='y'/>", [](KindsRec& r) { return r.B; }},
      {"<Kinds B='YES'/>", [](KindsRec& r) { return r.B; }},
      {"<Kinds B='True'/>", [](KindsRec& r) { return r.B; }},
      {"<Kinds B='1'/>", [](KindsRec& r) { return r.B; }},
      {"<Kinds B='N'/>", [](KindsRec& r) { return !r.B; }},
      {"<Kinds B='on'/>", [](KindsRec& r) { return !r.B; }},
      {"<Kinds B=''/>", [](KindsRec& r) { return !r.B; }},
      {"<Kinds S='a&lt;b&#10;c'/>", [](KindsRec& r) { return r.S == "a<b\nc"; }},
      {"<Kinds S='a\tb'/>", [](KindsRec& r) { return r.S == "a b"; }},  // attribute-value normalisation
  };
  for (const Case& c : cases) {
    auto rec = parseAs<KindsRec>(c.xml);
    // Stops the whole test on a null record, since the next line dereferences it; the streamed XML
    // tells which row failed.
    ASSERT_TRUE(rec) << c.xml;
    EXPECT_TRUE(c.check(*rec)) << c.xml;
  }
}

// T is written in ms only when it divides evenly by 10000: 20000000 becomes 2000ms, but 15000
// stays a bare number. D keeps six significant digits, hence 1.23457e+06 for 1234567. In S the XML
// special characters become entities and a tilde becomes ~1, because a bare tilde starts a code in
// the stream.
TEST(AttributeText, EveryKindWritesItsTextForm) {
  struct Case {
    std::function<void(KindsRec&)> set;
    const char* want;
  };
  const Case cases[] = {
      {[](KindsRec& r) { r.I = -7; }, "<Kinds I='-7'/>"},
      {[](KindsRec& r) { r.U = 4294967295u; }, "<Kinds U='4294967295'/>"},
      {[](KindsRec& r) { r.L = INT64_MIN; }, "<Kinds L='-9223372036854775808'/>"},
      {[](KindsRec& r) { r.T = 20000000; }, "<Kinds T='2000ms'/>"},
      {[](KindsRec& r) { r.T = 15000; }, "<Kinds T='15000'/>"},
      {[](KindsRec& r) { r.D = 0.1; }, "<Kinds D='0.1'/>"},
      {[](KindsRec& r) { r.D = 2.5; }, "<Kinds D='2.5'/>"},
      {[](KindsRec& r) { r.D = 1234567.0; }, "<Kinds D='1.23457e+06'/>"},
      {[](KindsRec& r) { r.D3 = 3.14159; }, "<Kinds D3='3.14'/>"},
      {[](KindsRec& r) { r.B = true; }, "<Kinds B='Y'/>"},
      {[](KindsRec& r) { r.S = "a<'b>&\"c~"; }, "<Kinds S='a&lt;&apos;b&gt;&amp;&quot;c~1'/>"},
  };
  for (const Case& c : cases) {
    // A fresh record for each row, so that the one field set is the only attribute in the result.
    auto rec = newKindsRec();
    c.set(*rec);
    EXPECT_EQ(composeStream(*rec), c.want);
  }
  // Zero counts as a whole number of milliseconds and therefore gets the suffix. The writer is
  // called directly here, not through a record.
  std::string zero;
  attrtext::writeTime(zero, 0);
  EXPECT_EQ(zero, "0ms");
}

// Two texts are compared, not two sets of fields: -1/3 is written with six significant digits, so
// the test shows that writing, reading and writing again is stable, not that every bit of D
// returns. The values sit on awkward spots: U is one above the largest signed 32-bit number, T is
// no multiple of 10000, and S holds a tilde.
TEST(AttributeText, WrittenNumbersReadBackExactly) {
  auto rec = newKindsRec();
  // Written as a subtraction because 2147483648 does not fit a 32-bit int, and the minus sign is
  // applied only after the literal has its type.
  rec->I = -2147483647 - 1;
  rec->U = 2147483648u;
  rec->L = 1234567890123456789LL;
  rec->T = 123456789;
  rec->D = -1.0 / 3.0;
  rec->B = true;
  rec->S = "x~y";
  const std::string text = composeStream(*rec);
  auto back = test::parseStreamRecords(text);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(composeStream(*back[0]), text);
}

// An attribute is left out when it equals its schema default, whatever that default is. B defaults
// to true here, so false has to be written, or a reader would restore true. D comes before B in
// the text although B was set first: the order of writing is the schema's, not that of the
// assignments.
TEST(Records, DefaultsAreLeftOutUnlessTheSchemaWritesAll) {
  auto d = newDefaultsRec();
  EXPECT_EQ(d->I, -5);
  EXPECT_EQ(d->S, "dflt");
  EXPECT_TRUE(d->B);
  EXPECT_EQ(composeStream(*d), "<Defaults/>");
  d->B = false;
  d->D = 1.0;
  EXPECT_EQ(composeStream(*d), "<Defaults D='1' B='N'/>");
  auto w = newWriteAllRec();
  EXPECT_EQ(composeStream(*w), "<WriteAll I='0' B='N' S=''/>");
}

// The check belongs to parsing, so the parse itself raises. With both attributes empty only First
// is named; Second is reported once First has a value.
TEST(Records, RequiredAttributesReportTheFirstEmptyInSchemaOrder) {
  EXPECT_EQ(test::raisedText([] { parseOne("<Required/>"); }), R"(First.size() > 0 && "Unspecified @First")");
  EXPECT_EQ(test::raisedText([] { parseOne("<Required First='a'/>"); }), R"(Second.size() > 0 && "Unspecified @Second")");
  EXPECT_EQ(test::raisedText([] { parseOne("<CreateService/>"); }), R"(Class.size() > 0 && "Unspecified @Class")");
  // Caught by hand because the source of the assertion is checked as well as its text. ADD_FAILURE
  // covers the case where nothing is raised.
  try {
    parseOne("<Property/>");
    ADD_FAILURE() << "<Property/> without Name parsed";
  } catch (const AssertionException& e) {
    EXPECT_EQ(e.info().text, R"(Name.size() > 0 && "Unspecified @Name")");
    EXPECT_EQ(e.info().source, "KsCoreProtocols");
  }
}

// Each of a, b and c brings its own warning, which names the attribute and its element. V stands
// between them and must still be read, so an undefined attribute does not end the reading of the
// others.
TEST(Records, UndefinedAttributesWarnAndKeepTheDefaults) {
  test::LogCapture logs;
  auto rec = parseAs<ItemRec>("<Item a='1' b='2' V='v' c='3'/>");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->V, "v");
  EXPECT_EQ(logs.count(log4cplus::WARN_LOG_LEVEL, "Undefined attribute: "), 3);
  EXPECT_TRUE(logs.contains(log4cplus::WARN_LOG_LEVEL, "Undefined attribute: b, <Item>"));
}

// One flat list of attributes is divided between the record and its base part. Shared is defined
// in both, so the part's copy stays empty and the attribute is written once. P is written before
// Own although the input has them the other way round. Both records here close with a separate end
// tag even though they have no content.
TEST(Records, BasePartTakesItsAttributesAndIsWrittenFirst) {
  auto w = parseAs<WrappedRec>("<Wrapped Own='2' P='1' Shared='s'/>");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Own, 2);
  EXPECT_EQ(w->Part->P, 1);
  EXPECT_EQ(w->Shared, "s");  // the record's own definition wins
  EXPECT_EQ(w->Part->Shared, "");
  EXPECT_EQ(composeStream(*w), "<Wrapped P='1' Own='2' Shared='s'></Wrapped>");
  auto v = parseAs<SystemTimeValueRec>("<SystemTimeValue Valid='Y' Month='3' Year='2024'/>");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->SystemTime->Year, 2024);
  EXPECT_EQ(composeStream(*v), "<SystemTimeValue Year='2024' Month='3' Valid='Y'></SystemTimeValue>");
}

// A list keeps its elements in input order, but the mix of Items and Single is not remembered:
// Single is written first, then the Items.
TEST(Records, ChildrenListsAndBinaryBodyKeepTheirOrder) {
  auto bag = parseAs<BagRec>(
      "<Bag N='n'><Item V='1'/><Single V='a'/><Item V='2'/><Single V='b'/>~BAB~2~XC~BD~X</Bag>");
  ASSERT_TRUE(bag);
  ASSERT_EQ(bag->Items.size(), 2u);
  EXPECT_EQ(bag->Items[0]->V, "1");
  EXPECT_EQ(bag->Items[1]->V, "2");
  EXPECT_EQ(bag->Single->V, "b");  // the second replaced the first
  EXPECT_EQ(composeStream(*bag), "<Bag N='n'><Single V='b'/><Item V='1'/><Item V='2'/></Bag>")
      << "binary text in a plain XML parse is character data, not a body";
  // In the stream the text between ~B and ~X is the body and ~2 stands for a tilde. The two parts
  // AB~2 and D join to AB~D, the C between them is dropped, and composing writes a single part.
  auto streamed = test::parseStreamRecords("<Bag N='n'><Item V='1'/>~BAB~2~XC~BD~X</Bag>");
  ASSERT_EQ(streamed.size(), 1u);
  auto* b = dynamic_cast<BagRec*>(streamed[0].get());
  EXPECT_EQ(b->body, "AB~D");
  EXPECT_EQ(composeStream(*b), "<Bag N='n'><Item V='1'/>~BAB~2D~X</Bag>");
}

// The bounds are one and three, so the inputs lie just outside them with zero and four Items. Too
// few can be known only once the element ends, and too many is reported at that point as well.
TEST(Records, ListBoundsAreCheckedAtTheEndTag) {
  EXPECT_EQ(test::raisedText([] { parseOne("<Bag/>"); }),
            R"x(Items->size() >= 1 && "BagRec: Items must not contain less than 1 element(s)")x");
  EXPECT_EQ(test::raisedText([] { parseOne("<Bag><Item/><Item/><Item/><Item/></Bag>"); }),
            R"x(Items->size() <= 3 && "BagRec: Items must not contain more than 3 element(s)")x");
}

// Other has no place in Bag, but the Item inside it is taken as if it stood directly in Bag. It
// also counts towards the minimum of one Item, without which this parse would raise.
TEST(Records, UnlistedChildIsIgnoredAndItsChildrenAreOffered) {
  auto bag = parseAs<BagRec>("<Bag><Other x='1'><Item V='inner'/></Other></Bag>");
  ASSERT_TRUE(bag);
  ASSERT_EQ(bag->Items.size(), 1u);
  EXPECT_EQ(bag->Items[0]->V, "inner");
}

// The body is rebuilt from what was parsed, so it is not a byte copy: the line break becomes
// &#10;, double quotes become single ones, and an empty element gets a separate end tag. Entities
// such as &amp; stay escaped, so the body remains valid XML.
TEST(Records, BodyCollectorKeepsInnerXmlAsWritten) {
  auto s = parseAs<ScriptRec>("<Script Name='m'>\n <a x=\"${v}\"/> t&amp;u <b><c/></b></Script>");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->body, "&#10; <a x='${v}'></a> t&amp;u <b><c></c></b>");
  EXPECT_EQ(composeStream(*s), "<Script Name='m'>&#10; <a x='${v}'></a> t&amp;u <b><c></c></b></Script>")
      << "the body is written raw; the conversation composer then escapes nothing but tildes";
  auto empty = parseAs<ScriptRec>("<Script/>");
  EXPECT_EQ(composeStream(*empty), "<Script/>");
}

// The body's text keeps no line breaks; the lines its elements were read
// on are kept beside it, and forgotten once the text is changed.
TEST(Records, BodyCollectorKeepsTheLineOfEachElementUntilTheBodyChanges) {
  auto s = parseAs<ScriptRec>("<Script Name='m'>\n <a/>\n\n <b\n x='1'><c/>\n</b></Script>");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->body.find('\n'), std::string::npos) << s->body;
  ASSERT_TRUE(s->elementLines());
  EXPECT_EQ(*s->elementLines(), (std::vector<std::int32_t>{2, 4, 5}));
  EXPECT_TRUE(s->clone()->elementLines());
  // Even text added at the very end discards the lines, and the result is then null, not an empty
  // list. Callers have to test the pointer.
  s->body += "<d/>";
  EXPECT_EQ(s->elementLines(), nullptr);
}

// Equal text comes first, then changes to the copy. Items and Single are held through pointers, so
// a shallow copy would show "changed" in the original too. The body is set by hand, since the
// plain XML parse does not fill it.
TEST(Records, CloneIsDeepAndIndependent) {
  auto bag = parseAs<BagRec>("<Bag N='n'><Single V='s'/><Item V='1'/><Item V='2'/></Bag>");
  ASSERT_TRUE(bag);
  bag->body = "xyz";
  std::unique_ptr<BagRec> copy = bag->clone();
  EXPECT_EQ(composeStream(*copy), composeStream(*bag));
  copy->Items[0]->V = "changed";
  copy->Single->V = "changed";
  EXPECT_EQ(bag->Items[0]->V, "1");
  EXPECT_EQ(bag->Single->V, "s");
  EXPECT_EQ(copy->xtagInfo().text, "Bag");
}

// Index 2 reaches Cht. An index outside the texts is harmless: the setter ignores it and the
// getter returns null, whereas a valid index gives a pointer even when its text was never set.
TEST(Records, TextsByIndexReachTheirFields) {
  auto t = newTextsRec();
  t->setTextByIndex(2, "zh");
  t->setTextByIndex(9, "ignored");
  EXPECT_EQ(t->Cht, "zh");
  ASSERT_NE(t->textByIndex(1), nullptr);
  EXPECT_EQ(t->textByIndex(9), nullptr);
}

TEST(Records, SecretsAreMaskedOnlyInTheLogForm) {
  auto k = newKindsRec();
  k->Secret = "hunter2";
  k->S = "x";
  EXPECT_EQ(composeStream(*k), "<Kinds S='x' Secret='hunter2'/>");
  // The number in parentheses is the length of the masked text, 27 here, and not that of the wire
  // text, which is 31. The mask is three stars for any value, even the one-letter password below,
  // so it does not tell the length of the secret.
  EXPECT_EQ(test::logForm(*k), "<Kinds S='x' Secret='***'/>(27)");
  auto creds = newSS_ConnectionCredsRec();
  creds->Password = "p";
  EXPECT_EQ(test::logForm(*creds), "<SS_ConnectionCreds Password='***'/>(36)");

  // Properties and variables named for a password, in any letter case, also
  // where they are stored inside another record that is logged whole.
  auto inv = parseAs<InvokeLoaderRec>(
      "<InvokeLoader><Property Name='dbPassword' Value='s1'/><Variable Name='ADMINPASSWORD' Value='s2'/>"
      "<Property Name='user' Value='plain'/></InvokeLoader>");
  ASSERT_TRUE(inv);
  EXPECT_EQ(test::logForm(*inv),
            "<InvokeLoader><Property Name='dbPassword' Value='***'/><Variable Name='ADMINPASSWORD' Value='***'/>"
            "<Property Name='user' Value='plain'/></InvokeLoader>(151)");
  EXPECT_EQ(composeStream(*inv),
            "<InvokeLoader><Property Name='dbPassword' Value='s1'/><Variable Name='ADMINPASSWORD' Value='s2'/>"
            "<Property Name='user' Value='plain'/></InvokeLoader>")
      << "the wire form keeps them";
  // The name has to contain the whole word password, in any case and at any position; pass and
  // passwd are too short to match.
  for (const char* name : {"password", "Password", "x_PassWord_y"}) EXPECT_TRUE(isSecretName(name)) << name;
  for (const char* name : {"", "pass", "passwd"}) EXPECT_FALSE(isSecretName(name)) << name;
}

// Every core record: parse, compose, and compare with the input.
TEST(CoreRecords, RoundTripExactly) {
  // Each sample must already be in the form the composer writes: attributes in schema order,
  // defaults left out, single quotes, and the end tag style of its record. A new sample in another
  // form fails even if it is parsed correctly.
  const char* samples[] = {
      "<CreateShell Name='s' BufferSize='1'/>",
      "<CreateService Class='C' Name='N'/>",
      "<SetRecording FileName='f' Append='Y' ImmFlush='Y' Format='F' Options=':o:' ExtraHeader='h'/>",
      "<QcfComposerConfig BufferSize='4' Format='Tab' Options='o'/>",
      "<OpenFile FileName='f' Truncate='Y' OpenExisting='Y' ReadOnly='Y' NoBuffering='Y' WriteThrough='Y' "
      "Overlapped='Y'/>",
      "<QcfConnectionConfig Type='t' Options='o' OutputFileName='f' OutputAppend='Y'><QcfComposerConfig "
      "Format='Tab'/></QcfConnectionConfig>",
      "<QcfConnectionConfig></QcfConnectionConfig>",
      "<Rectangle Left='-1' Top='2' Right='3' Bottom='4'/>",
      "<Property Name='n' Value='v' Overwrite='Y'/>",
      "<Variable Name='n' Value='v'/>",
      "<Sendto Shell='s'><X a='1'></X></Sendto>",
      "<DefineMacro Macro='m' Description='d' Merged='N' Local='Y' Options=':merge_inherit:'><Echo></Echo>"
      "</DefineMacro>",
      "<DefineMacro Macro='m'/>",
      "<InvokeMacro Macro='m'><Property Name='p'></Property></InvokeMacro>",
      "<InheritMacro Macro='m'/>",
      "<InheritMacroList MacroList='a,b' Delimiter=','/>",
      "<Arg Value='v'/>",
      "<InvokeProcess Self='Y' Executable='e' Detached='Y'><Arg Value='a'/><Arg Value='b'/></InvokeProcess>",
      "<SS_ConnectionCreds UserName='u' Password='p' Encoding='e' Realm='r'/>",
      "<SystemTime Year='2024' Month='2' DayOfWeek='3' Day='4' Hour='5' Minute='6' Second='7' "
      "Millisecond='8'/>",
      "<SystemTimeValue Year='1' Valid='Y'></SystemTimeValue>",
      "<LogData U='u' L='400' F='f.cpp' N='12'>~Bmsg~2~X</LogData>",
      "<LogData U='u'/>",
      "<ApartmentConfig Name='Ap1'/>",
      "<InvokeExternalMacro Name='n' Options='o'/>",
      "<ProtectThread Level='2'/>",
      "<InvokeLoader Inherit='Y'><Property Name='a'/><Variable Name='b'/><InvokeLoader></InvokeLoader>"
      "</InvokeLoader>",
      "<InvokeLoader></InvokeLoader>",
  };
  for (const char* s : samples) {
    // Chunk 0 feeds the sample in one piece, 1 puts every character in a buffer of its own, and 7
    // cuts at changing places, so names, values and tilde codes all get split across buffers.
    for (std::size_t chunk : {std::size_t(0), std::size_t(1), std::size_t(7)}) {
      auto recs = test::parseStreamRecords(s, chunk);
      ASSERT_EQ(recs.size(), 1u) << s;
      EXPECT_EQ(composeStream(*recs[0]), s) << "chunk " << chunk;
      EXPECT_EQ(composeStream(*recs[0]->cloneHandler()), s) << "clone";
    }
  }
}

TEST(CoreRecords, ParticularsOfTheirSchemas) {
  auto p = parseAs<InvokeProcessRec>("<InvokeProcess><Arg Value='a'/><Arg Value='b'/></InvokeProcess>");
  ASSERT_EQ(p->ArgList.size(), 2u);
  EXPECT_EQ(p->ArgList[1]->Value, "b");
  auto m = newDefineMacroRec();
  // Merged defaults to true, so it appears in the text only once it is false.
  EXPECT_TRUE(m->Merged);
  m->Macro = "x";
  EXPECT_EQ(composeStream(*m), "<DefineMacro Macro='x'/>");
  m->Merged = false;
  EXPECT_EQ(composeStream(*m), "<DefineMacro Macro='x' Merged='N'/>");
  auto cc = newQcfConnectionConfigRec();
  auto child = newQcfComposerConfigRec();
  // The child's own tag is ignored when its owner writes it: the element is named after the member
  // that holds it.
  child->setTag("Elsewhere");
  cc->QcfComposerConfig.reset(std::move(child));
  EXPECT_EQ(composeStream(*cc), "<QcfConnectionConfig><QcfComposerConfig/></QcfConnectionConfig>");
  EXPECT_EQ(newSS_ArgRec()->tag(), "Arg");
}

// Children are kept in Body as calls to be delivered later, in input order. Unknown matches no
// call, so two of the three children are stored and the third leaves a warning.
TEST(CoreRecords, InvokeLoaderStoresItsChildrenAsCalls) {
  test::LogCapture logs;
  auto inv = parseAs<InvokeLoaderRec>(
      "<InvokeLoader><Property Name='a' Value='1'/><Unknown/><Variable Name='b'/></InvokeLoader>");
  ASSERT_TRUE(inv);
  ASSERT_EQ(inv->Body->storedCount(), 2u);
  EXPECT_EQ(logs.count(log4cplus::WARN_LOG_LEVEL, "Not run: <Unknown>"), 1) << "what cannot be stored is not dropped silently";
  // The shorter prefix matches any element, so a count of one shows that neither Property nor
  // Variable was reported.
  EXPECT_EQ(logs.count(log4cplus::WARN_LOG_LEVEL, "Not run: "), 1);
  auto copy = inv->clone();
  EXPECT_EQ(composeStream(*copy),
            "<InvokeLoader><Property Name='a' Value='1'/><Variable Name='b'/></InvokeLoader>");
  // Replaying moves the records out; the copy keeps its own.
  struct Target : LoaderCoreProtocol {
    std::vector<std::string> got;
    void Property(std::unique_ptr<PropertyRec> r) override { got.push_back("Property:" + r->Name); }
    void Variable(std::unique_ptr<VariableRec> r) override { got.push_back("Variable:" + r->Name); }
  } target;
  inv->Body->deliverAllTo(target);
  EXPECT_EQ(target.got, (std::vector<std::string>{"Property:a", "Variable:b"}));
  EXPECT_EQ(inv->Body->storedCount(), 0u);
  EXPECT_EQ(copy->Body->storedCount(), 2u);
  // A target that overrides nothing falls back on the protocol's own methods, which raise. The
  // copy is used because it still has its two calls, while the original was emptied by the
  // delivery above.
  struct NoHandler : LoaderCoreProtocol {} none;
  EXPECT_EQ(test::raisedText([&] { copy->Body->deliverAllTo(none); }), R"(0 && "No delegate")");
}

}  // namespace
}  // namespace ks

namespace ks {
namespace {

// Last in this file: it uses up the second's share of warnings.
TEST(Records, AFloodOfUndefinedAttributesIsAFewEscapedWarnings) {
  test::LogCapture logs;
  std::string text = "<Item V='v'";
  // Gives 5000 different names, x0 to x4999, so the limit cannot depend on one name repeating.
  for (int i = 0; i < 5000; ++i) text += " x" + std::to_string(i) + "='1'";
  text += "/>";
  auto rec = parseAs<ItemRec>(text);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->V, "v");
  // At least one warning must get through, so the limit may not silence the problem entirely. The
  // upper bound is loose because the count depends on how many seconds the parse spans.
  const int lines = logs.count(log4cplus::WARN_LOG_LEVEL, "Undefined attribute: ");
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, 40) << "a few lines a second";
}

}  // namespace
}  // namespace ks
