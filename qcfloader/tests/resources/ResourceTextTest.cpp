/*
 * Tests the text manager from single lookups up to whole language files. Texts enter as ResText or
 * Translate records, are found by rid, and are resolved through Ref and a locale fallback into
 * UTF-8 or a cached UTF-16 form. Most tests run on a fresh manager from a shared fixture, with
 * derived fixtures adding a private registry or a directory for files. Lookups can themselves
 * create entries, so the order of calls matters in several tests, and a wide text is often read
 * once before a change to prove that its cache is refreshed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/services/QcfBootstrapHandler.h"
#include "kscore/services/QcfEndpoint.h"
#include "kscore/services/QcfLoader.h"
#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"
#include "qcfloader/resources/LanguageFile.h"
#include "qcfloader/resources/ResConfigHandler.h"
#include "qcfloader/resources/ResManager.h"
#include "testsupport/RoundTripSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

namespace ks {
namespace {

namespace fs = std::filesystem;
using rtest::parseAs;
using rtest::raised;

using test::kWarn, test::kError;

// The element name is not checked here, so the same helper also reads Translate elements, which
// have the same attributes.
std::unique_ptr<ResTextRec> resText(const std::string& xml) {
  return parseAs<ResTextRec>(&ResTextRec_Impl::getSchema, xml);
}

// A manager of its own per test, so tests never see each other's texts or locale.
class ResManagerTest : public testing::Test {
 protected:
  void add(const std::string& xml) { mgr->addResText(resText(xml)); }
  void use(const char* locale) {
    // A misspelled locale has to stop here: passing -1 on to setLocale would make each later
    // lookup raise. The assertion leaves only this helper, not the calling test.
    ASSERT_NE(localeCode(locale), -1) << locale;
    mgr->setLocale(localeCode(locale));
  }

  std::unique_ptr<ResManager> mgr = newResManager();
  test::LogCapture log;
};

// Names are matched with their case, so "en" and "EN" are as undefined as the empty string. Code 8
// is skipped because Thai cannot be chosen by name.
TEST(Locales, OnlyTheTenNamesSelectALocale) {
  const std::pair<const char*, int> cases[] = {
      {"En", 1}, {"Cht", 2}, {"Chs", 3}, {"Pg", 4}, {"Sp", 5},   {"Ru", 6},  {"Kr", 7},
      {"Jp", 9}, {"He", 10}, {"De", 11}, {"Thai", -1}, {"en", -1}, {"EN", -1}, {"", -1},
  };
  for (auto [name, code] : cases) EXPECT_EQ(localeCode(name), code) << name;
}

// Simplified Chinese tries Chs, Cht, En and then the rid; the other locales here try their own
// text, En and then the rid. C has only En and Cht, so Chs gives "x" while Kr gives "e".
TEST_F(ResManagerTest, TextsFallBackByLocaleToEnglishThenTheRid) {
  add("<ResText Rid='A' En='Open'/>");
  add("<ResText Rid='B'/>");
  add("<ResText Rid='C' En='e' Cht='x'/>");
  add("<ResText Rid='D' Chs='s'/>");
  add("<ResText Rid='E' En='e' Jp='j' Thai='t'/>");
  struct Case {
    const char* rid;
    const char* locale;
    const char* text;
  } cases[] = {
      {"A", "En", "Open"}, {"A", "Cht", "Open"}, {"A", "De", "Open"}, {"A", "He", "Open"},
      {"B", "En", "B"},    {"B", "Cht", "B"},    {"B", "Chs", "B"},
      {"C", "Chs", "x"},   {"C", "Cht", "x"},    {"C", "Kr", "e"},
      // Traditional Chinese does not borrow from Simplified.
      {"D", "Chs", "s"},   {"D", "Cht", "D"},    {"D", "En", "D"},
      {"E", "Jp", "j"},    {"E", "Ru", "e"},
  };
  for (const Case& c : cases) {
    use(c.locale);
    EXPECT_EQ(mgr->textByRid(c.rid), c.text) << c.rid << " in " << c.locale;
    // The wide lookup has to follow the same fallback, so it is compared with the conversion of
    // the same expected text.
    EXPECT_EQ(mgr->wideTextByRid(c.rid), win::utf8ToUtf16(c.text)) << c.rid << " in " << c.locale;
  }
  // A record that is not in the table resolves the same way.
  use("Cht");
  // Resolving a record directly must not add it to the table, which the next check confirms for Z.
  EXPECT_EQ(mgr->resText(*resText("<ResText Rid='Z' En='zed'/>")), "zed");
  EXPECT_FALSE(mgr->hasRid("Z"));
}

// Lookups and queries differ: textByRid and resTextRecord create a missing entry, hasRid does not.
// Asking for Other twice would expose a query that created it the first time.
TEST_F(ResManagerTest, AnUnknownRidAnswersItselfAndIsAddedWhileHasRidAddsNothing) {
  EXPECT_FALSE(mgr->hasRid("Other"));
  EXPECT_FALSE(mgr->hasRid("Other"));
  EXPECT_EQ(mgr->textByRid("Player.NS:Unknown"), "Player.NS:Unknown");
  EXPECT_TRUE(mgr->hasRid("Player.NS:Unknown"));
  // The created record already knows its rid, which is what lets an entry without texts answer
  // with its own name.
  EXPECT_EQ(mgr->resTextRecord("Made")->Rid, "Made");
  EXPECT_TRUE(mgr->hasRid("Made"));
}

// setLocale accepts any number without complaint. The error comes at the next lookup, even for a
// text that has English to fall back on.
TEST_F(ResManagerTest, AnUndefinedActiveLocaleFailsEveryLookup) {
  add("<ResText Rid='A' En='Open'/>");
  // One code below the range, one above it and a negative one, the last being what localeCode
  // gives for an unknown name.
  for (int code : {0, 8 + 4, -1}) {
    mgr->setLocale(code);
    EXPECT_EQ(raised([&] { mgr->textByRid("A"); }), "str && \"Undefined locale\"") << code;
  }
  // Thai has a field, so code 8 resolves even though no name selects it.
  mgr->setLocale(kLocaleThai);
  // The entry has no Thai text, so the lookup still ends at English.
  EXPECT_EQ(mgr->textByRid("A"), "Open");
}

// A Ref is followed on each lookup, and the count of five includes the record the lookup starts
// with. This limit also ends cycles without any separate check.
TEST_F(ResManagerTest, RefChainsStopAtTheFifthRecordAndMissingTargetsAnswerTheirRid) {
  for (int i = 1; i <= 6; ++i)
    add("<ResText Rid='R" + std::to_string(i) + "' En='text" + std::to_string(i) + "' Ref='R" +
        std::to_string(i + 1) + "'/>");
  // R1, R2, R3, R4 and R5 make five records, so R5's own text is used and its Ref to R6 is
  // ignored. Starting at R2 the fifth record is R6.
  EXPECT_EQ(mgr->textByRid("R1"), "text5");
  EXPECT_EQ(mgr->textByRid("R2"), "text6");
  // R6 refers to a rid nobody defined: it is created and named.
  EXPECT_EQ(mgr->textByRid("R5"), "R7");
  // Following a Ref counts as a lookup, so the missing target now exists in the table.
  EXPECT_TRUE(mgr->hasRid("R7"));

  // A cycle ends after five records too: Loop1, Loop2, Loop1, Loop2, Loop1.
  add("<ResText Rid='Loop1' Ref='Loop2' En='one'/>");
  add("<ResText Rid='Loop2' Ref='Loop1' En='two'/>");
  EXPECT_EQ(mgr->textByRid("Loop1"), "one");
  // From Loop2 the five records are Loop2, Loop1, Loop2, Loop1, Loop2, so an odd limit returns
  // each starter's own text.
  EXPECT_EQ(mgr->textByRid("Loop2"), "two");

  // A change to the target shows through the Ref, wide cache included.
  add("<ResText Rid='Alias' Ref='Target'/>");
  add("<ResText Rid='Target' En='old'/>");
  // Alias was added before its target existed, so the Ref cannot have been bound at that time.
  // This read also fills the wide cache before the target is replaced.
  EXPECT_EQ(mgr->wideTextByRid("Alias"), u"old");
  add("<ResText Rid='Target' En='new'/>");
  // Had the wide text been cached for Alias itself, it would still say "old" here.
  EXPECT_EQ(mgr->wideTextByRid("Alias"), u"new");
  EXPECT_EQ(mgr->textByRid("Alias"), "new");
}

// The nested Res comes first, then the Rid, then the inline Text. ForceText='Y' makes the inline
// text win over the Rid, and without a Rid the text is used directly.
TEST_F(ResManagerTest, RefTextPrefersItsResThenItsRidThenItsText) {
  add("<ResText Rid='r' En='from rid'/>");
  const std::pair<const char*, const char*> cases[] = {
      {"<RefText Rid='r' Text='inline'><Res Rid='x' En='from res'/></RefText>", "from res"},
      {"<RefText Rid='r' Text='inline'></RefText>", "from rid"},
      {"<RefText Rid='r' Text='inline' ForceText='Y'></RefText>", "inline"},
      {"<RefText Text='inline'></RefText>", "inline"},
  };
  for (auto [xml, text] : cases) {
    auto ref = parseAs<RefTextRec>(&RefTextRec_Impl::getSchema, xml);
    EXPECT_EQ(mgr->refText(*ref), text) << xml;
    EXPECT_EQ(mgr->wideRefText(*ref), win::utf8ToUtf16(text)) << xml;
  }
}

// Prefixes of nested groups are joined from the outside in, so Deep ends up as Player.Msg.In.Deep.
// A Translate without a Rid uses the full rid of the ResText before it, while one with a Rid takes
// it as written, without the prefix.
TEST_F(ResManagerTest, GroupsPrefixRidsAndTranslateLandsOnTheLastResText) {
  ResConfigHandler handler(*mgr);
  handler.ResGroup(parseAs<ResGroupRec>(&ResGroupRec_Impl::getSchema,
                                        "<ResGroup Prefix='Player.'>"
                                        "<ResText Rid='NS:Connected' En='CONNECTED'/>"
                                        "<Translate Cht='已連線'/>"
                                        "<ResGroup Prefix='Msg.'><ResText Rid='CVMissing' En='missing'/>"
                                        "<ResGroup Prefix='In.'><ResText Rid='Deep' En='deep'/></ResGroup>"
                                        "</ResGroup>"
                                        "<Translate Rid='Plain' De='ohne Präfix'/>"
                                        "</ResGroup>"));
  use("Cht");
  EXPECT_EQ(mgr->textByRid("Player.NS:Connected"), "已連線");
  EXPECT_EQ(mgr->textByRid("Player.Msg.CVMissing"), "missing");
  EXPECT_EQ(mgr->textByRid("Player.Msg.In.Deep"), "deep");
  use("De");
  EXPECT_EQ(mgr->textByRid("Plain"), "ohne Präfix");
  // Only the prefixed name may exist. This also shows that the short one was not created along the
  // way.
  EXPECT_FALSE(mgr->hasRid("NS:Connected"));
  // The Translate for Plain came later but does not count: only a ResText moves this rid forward.
  EXPECT_EQ(handler.lastResTextRid(), "Player.Msg.In.Deep");
}

// translate merges the locale texts a record brings and keeps the others, addResText puts a new
// record in place of the old one. Both must drop the cached wide text.
TEST_F(ResManagerTest, TranslateMergesAndRefreshesTheWideTextWhileResTextReplacesWhole) {
  add("<ResText Rid='A' En='Open' Ref=''/>");
  use("Cht");
  // Fills the wide cache with the English fallback, which the translation below must replace.
  EXPECT_EQ(mgr->wideTextByRid("A"), u"Open");
  // The rid in the first argument is only a default. The record names A itself, so "ignored" plays
  // no part.
  mgr->translate("ignored", resText("<Translate Rid='A' Cht='開' Thai='t' Ref='B'/>"));
  EXPECT_EQ(mgr->wideTextByRid("A"), u"開");
  auto rec = mgr->resTextRecord("A");
  EXPECT_EQ(rec->En, "Open");
  EXPECT_EQ(rec->Thai, "t");
  EXPECT_EQ(rec->Ref, "");  // Ref and Rid are not merged

  // This record has no Rid, so the argument is used, and an entry is created for it because none
  // existed.
  mgr->translate("Fresh", resText("<Translate Jp='新'/>"));
  use("Jp");
  EXPECT_EQ(mgr->textByRid("Fresh"), "新");

  // The new record has no Cht, so the earlier translation is gone and Cht falls back to English
  // again.
  add("<ResText Rid='A' En='Again'/>");
  use("Cht");
  EXPECT_EQ(mgr->textByRid("A"), "Again");
  EXPECT_EQ(mgr->wideTextByRid("A"), u"Again");
}

// Readers on other threads while entries are replaced: every text handed out
// is the reader's own (the sanitizers catch a text freed under a reader).
TEST_F(ResManagerTest, TextsStayValidWhileOtherThreadsReplaceEntries) {
  add("<ResText Rid='A' En='first text of some length'/>");
  // Atomic because the readers poll it while the main thread sets it.
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      while (!stop.load()) {
        std::string s = mgr->textByRid("A");
        std::u16string w = mgr->wideTextByRid("A");
        // The entry has an English text throughout, so an empty answer would mean that a reader
        // saw a half-finished replacement.
        ASSERT_FALSE(s.empty());
        ASSERT_FALSE(w.empty());
      }
    });
  // Each round replaces the whole entry and then merges into it, so the readers meet both kinds of
  // change.
  for (int i = 0; i < 2000; ++i) {
    add("<ResText Rid='A' En='text number " + std::to_string(i) + " of some length'/>");
    mgr->translate("A", resText("<Translate Cht='c" + std::to_string(i) + "'/>"));
  }
  // Must come before the joins, since the readers loop until they see it.
  stop = true;
  for (auto& r : readers) r.join();
  // No locale was chosen for this manager, and it answers in English although the last round also
  // added the Chinese text c1999.
  EXPECT_EQ(mgr->textByRid("A"), "text number 1999 of some length");
}

// Runs the locale tests against a registry in a temporary directory, so the user's own
// ActiveLocale neither affects them nor gets changed.
class ActiveLocaleTest : public ResManagerTest {
 protected:
  void SetUp() override { add("<ResText Rid='A' En='Open' Cht='開' De='Öffnen'/>"); }
  void store(const std::string& key, const std::string& value) {
    win::HKEY h = nullptr;
    ASSERT_EQ(win::RegCreateKeyEx(win::hkeyCurrentUser(), key, win::KEY_ALL_ACCESS, &h), 0);
    ASSERT_EQ(win::RegSetString(h, "ActiveLocale", value), 0);
    win::RegCloseKey(h);
  }
  void setActive(const std::string& xml) {
    mgr->setActiveLocale(parseAs<SetActiveLocaleRec>(&SetActiveLocaleRec_Impl::getSchema, xml));
  }

  // Declared before registry_, which takes its directory, and therefore destroyed after it.
  test::TempDir temp_{"ks-res-reg"};
  test::ScopedRegistryDir registry_{temp_.dir()};
};

// An undefined name is reported but not fatal, and the locale chosen earlier stays active. Thai
// counts as undefined here because it has no selectable name.
TEST_F(ActiveLocaleTest, LocaleAttributeSelectsAndUndefinedNamesWarnAndKeepTheLocale) {
  setActive("<SetActiveLocale Locale='De'/>");
  EXPECT_EQ(mgr->textByRid("A"), "Öffnen");
  setActive("<SetActiveLocale Locale='Thai'/>");
  EXPECT_TRUE(log.contains(kWarn, "Undefined locale: Thai"));
  EXPECT_EQ(mgr->activeLocale(), localeCode("De"));
}

// With a LoadPersistKey the stored value is asked first and beats the Locale attribute. The three
// steps cover a usable value, a missing key and a value that names no locale.
TEST_F(ActiveLocaleTest, PersistKeyValueWinsAndAMissingKeyMeansEnglish) {
  const std::string key = "Software\\Vantorel\\ZUR\\LocalConsole";
  store(key, "Cht");
  setActive("<SetActiveLocale Locale='De' LoadPersistKey='" + key + "'/>");
  EXPECT_EQ(mgr->textByRid("A"), "開");

  setActive("<SetActiveLocale Locale='De' LoadPersistKey='Software\\Missing'/>");
  // The missing key leads to English, not to the De in the attribute, and this is treated as
  // normal, without a warning.
  EXPECT_EQ(mgr->textByRid("A"), "Open");
  EXPECT_EQ(log.count(kWarn, "Undefined locale"), 0);

  // Cht is chosen so that the result can be told apart: "Öffnen" would mean De was applied and
  // "Open" English, while the unchanged Chinese text shows the locale was kept.
  mgr->setLocale(localeCode("Cht"));
  store(key, "Klingon");
  setActive("<SetActiveLocale Locale='De' LoadPersistKey='" + key + "'/>");
  EXPECT_TRUE(log.contains(kWarn, "Undefined locale: De"));
  EXPECT_EQ(mgr->textByRid("A"), "開");
}

// Each text has to fit on one line, so control bytes become "#" and two lowercase hex digits, and
// "#" itself is doubled. An equals sign needs no escape.
TEST(LanguageFileText, EscapesOnOneLineAndDecodesExactlyWhatItEscaped) {
  // The length 9 covers the literal up to its last control byte, and a zero byte is appended
  // separately so that it is tested too. In the last case "#0a" is plain text, and doubling its
  // "#" keeps it from decoding to a line feed.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"a#b", "a##b"},
      {"line1\nline2\r\n", "line1#0aline2#0d#0a"},
      {std::string("tab\there\x1f", 9) + std::string(1, '\0'), "tab#09here#1f#00"},
      {"a=b=c", "a=b=c"},
      {"日本語 #0a", "日本語 ##0a"},
  };
  for (const auto& [text, escaped] : cases) {
    std::string out;
    langfile::appendEscaped(out, text);
    EXPECT_EQ(out, escaped);
    EXPECT_EQ(langfile::decode(escaped), text) << escaped;
  }
  // A "#" that export never writes stays literal; "#" and two digits of a
  // control byte is always a control byte.
  const std::pair<const char*, std::string> decoded[] = {
      {"C#", "C#"}, {"#", "#"}, {"#5", "#5"}, {"#zz", "#zz"}, {"#2f", "#2f"}, {"#0A", "#0A"}, {"#12", "\x12"},
  };
  // "#2f" stays because 0x2f is not a control byte, and "#0A" stays because only lowercase digits
  // are recognised.
  for (const auto& [text, plain] : decoded) EXPECT_EQ(langfile::decode(text), plain) << text;
}

// Adds a temporary directory and helpers that build the import and export records. They take the
// manager as a parameter, so that a test can export from one and import into another.
class LanguageFileTest : public ResManagerTest {
 protected:
  std::string path(const char* name) const { return temp_.path(name); }
  std::string read(const char* name) const { return temp_.get(name); }
  void write(const char* name, const std::string& bytes) const { temp_.put(name, bytes); }
  void exportTo(ResManager& m, const char* lang, const char* name) {
    auto rec = newExportLanguageRec();
    rec->Lang = lang;
    rec->FileName = path(name);
    m.exportLanguage(std::move(rec));
  }
  // The defaults mean an import that adds no rids and has no script resources to ask.
  void importFrom(ResManager& m, const char* lang, const char* name, const char* options = "",
                  QcfBootstrapHandler* bootstrap = nullptr) {
    auto rec = newImportLanguageRec();
    rec->Lang = lang;
    rec->FileName = path(name);
    rec->Options = options;
    m.importLanguage(std::move(rec), bootstrap);
  }

  test::TempDir temp_{"ks-lang"};
};

// An export holds each entry's own text in the chosen locale, without any fallback. a.First has
// only English, so it is written with nothing after the equals sign, which shows a translator what
// is missing.
TEST_F(LanguageFileTest, ExportWritesOwnTextsInRidOrderWithoutInternalRidsOrRefs) {
  add("<ResText Rid='b.Second' En='two' Cht='二'/>");
  add("<ResText Rid='a.First' En='one = 1'/>");
  // An entry with a Ref has no line of its own, since its text comes from the target.
  add("<ResText Rid='c.Alias' Ref='a.First'/>");
  for (const char* internal : {"vn.x", "i0.x", "iosStreaming.x", "jpegStreaming.x", "mm.x", "copy.x", "zur.x",
                               "res.x", "web.x"})
    add(std::string("<ResText Rid='") + internal + "' Cht='hidden'/>");
  // The excluded prefixes are matched with their case, so Vn.x is exported while vn.x is not. It
  // also sorts first, because capital letters precede small ones in byte order.
  add("<ResText Rid='Vn.x' Cht='shown'/>");
  // Looking up an unknown rid creates it, and it is exported like the others.
  mgr->textByRid("d.Created");

  const std::string expected =
      "\xEF\xBB\xBF"
      "Vn.x=shown\r\n"
      "a.First=\r\n"
      "b.Second=二\r\n"
      "d.Created=\r\n";
  exportTo(*mgr, "Cht", "cht.lang");
  EXPECT_EQ(read("cht.lang"), expected);
  EXPECT_TRUE(log.contains(log4cplus::INFO_LOG_LEVEL, "<ExportLanguage Lang='Cht'"));
  EXPECT_TRUE(log.contains(log4cplus::INFO_LOG_LEVEL, ": completed successfully."));

  // Repeating truncates: the file is the same, not twice as long.
  exportTo(*mgr, "Cht", "cht.lang");
  EXPECT_EQ(read("cht.lang"), expected);

  // An undefined locale makes an export warn and return, with no text written. The same name
  // raises on import.
  exportTo(*mgr, "Thai", "thai.lang");
  EXPECT_EQ(read("thai.lang"), "");
  EXPECT_TRUE(log.contains(kWarn, ": failed, locale undefined"));
}

TEST_F(LanguageFileTest, ExportThenImportKeepsEveryText) {
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"eq", "a=b=c"},
      {"hash", "#1 and ## and #0a"},
      {"ctrl", "line1\nline2\r\n\ttabbed\x01"},
      {"utf8", "日本語のテキスト, Ελληνικά, עברית"},
      {"empty", ""},
  };
  // Records are filled directly instead of being parsed, because XML would turn line breaks and
  // tabs inside an attribute into spaces.
  for (const auto& [rid, text] : texts) {
    auto rec = newResTextRec();
    rec->Rid = rid;
    rec->Jp = text;
    mgr->addResText(std::move(rec));
  }
  exportTo(*mgr, "Jp", "jp.lang");
  EXPECT_EQ(read("jp.lang").substr(0, 3), "\xEF\xBB\xBF");

  auto other = newResManager();
  // The second manager is empty, so without the primary option each line would be refused as an
  // unknown rid.
  importFrom(*other, "Jp", "jp.lang", ":primary:");
  other->setLocale(localeCode("Jp"));
  for (const auto& [rid, text] : texts) {
    // Compares the field itself. textByRid would answer the rid for the entry with the empty text.
    EXPECT_EQ(other->resTextRecord(rid)->Jp, text) << rid;
  }
  EXPECT_EQ(log.count(kWarn, "importLang"), 0);
}

// The variants cover LF, CR LF and CR alone, blank lines, a last line without an end, and a byte
// order mark that follows blank lines.
TEST_F(LanguageFileTest, ImportReadsAnyLineEndWithOrWithoutBom) {
  const std::string variants[] = {
      "A=ä\nB=b=\nC=#0a\n",
      "\xEF\xBB\xBF" "A=ä\r\nB=b=\r\nC=#0a\r\n",
      "A=ä\rB=b=\rC=#0a",
      "\n\r\n\xEF\xBB\xBF" "A=ä\n\nB=b=\r\r\nC=#0a",
  };
  for (const std::string& bytes : variants) {
    auto m = newResManager();
    // Called only to create the entries, as a plain import does not add rids.
    for (const char* rid : {"A", "B", "C"}) m->resTextRecord(rid);
    write("in.lang", bytes);
    importFrom(*m, "De", "in.lang");
    m->setLocale(localeCode("De"));
    EXPECT_EQ(m->textByRid("A"), "ä");
    // A line is split at its first equals sign, so the second one belongs to the text.
    EXPECT_EQ(m->textByRid("B"), "b=");
    EXPECT_EQ(m->textByRid("C"), "\n");
  }
}

// A bad line costs a warning and nothing more; the lines after it are still read.
TEST_F(LanguageFileTest, ImportWarnsPerBadLineAndAddsRidsOnlyWhenPrimary) {
  add("<ResText Rid='Known' En='k'/>");
  write("in.lang", "Known=K\r\nno equals sign\r\nUnknown=u\r\n\r\nalso bad\n");
  importFrom(*mgr, "Ru", "in.lang");
  // Lines are counted from 0 and blank ones are included: Known is 0, this one is 1, Unknown is 2,
  // the blank line is 3 and "also bad" is 4.
  EXPECT_TRUE(log.contains(kWarn, "importLang: error syntax at line 1, line: no equals sign, lang: Ru"));
  EXPECT_TRUE(log.contains(kWarn, "importLang: error syntax at line 4, line: also bad, lang: Ru"));
  EXPECT_TRUE(log.contains(kWarn, "importLang: undefined string: lang: Ru, rid: Unknown"));
  EXPECT_FALSE(mgr->hasRid("Unknown"));
  EXPECT_EQ(mgr->resTextRecord("Known")->Ru, "K");

  // The option is found anywhere in the string, so other options may stand around it.
  importFrom(*mgr, "Ru", "in.lang", "x:primary:y");
  ASSERT_TRUE(mgr->hasRid("Unknown"));
  auto rec = mgr->resTextRecord("Unknown");
  EXPECT_EQ(rec->Ru, "u");
  // The new entry gets only the text of the imported language.
  EXPECT_EQ(rec->En, "");

  // An empty text clears the locale's text.
  write("clear.lang", "Known=\n");
  importFrom(*mgr, "Ru", "clear.lang");
  EXPECT_EQ(mgr->resTextRecord("Known")->Ru, "");
}

// Uses a file large enough to need several reads, so that lines cut at the end of one read have to
// be joined with the next.
TEST_F(LanguageFileTest, ImportRefreshesWideTextsAndReadsLinesAcrossReadChunks) {
  std::string bytes;
  for (int i = 0; i < 3000; ++i) {
    const std::string rid = "rid." + std::to_string(i);
    mgr->resTextRecord(rid);
    bytes += rid + "=text number " + std::to_string(i) + "\r\n";
  }
  // The 3000 lines come to 78780 bytes, well over the 48000 asked for here. Shorter line texts
  // could make the test pass without crossing a boundary.
  ASSERT_GT(bytes.size(), 3u * 16000u);
  use("Sp");
  // Reads the wide text before the import, so the rid itself is cached and the import has to
  // discard it.
  EXPECT_EQ(mgr->wideTextByRid("rid.1234"), u"rid.1234");
  write("big.lang", bytes);
  importFrom(*mgr, "Sp", "big.lang");
  for (int i = 0; i < 3000; ++i)
    ASSERT_EQ(mgr->textByRid("rid." + std::to_string(i)), "text number " + std::to_string(i));
  EXPECT_EQ(mgr->wideTextByRid("rid.1234"), u"text number 1234");
}

// Answers for one resource and returns null for other names, which sends the import on to the
// file. It searches within the name because the helper passes a full path.
struct ResourceBootstrap : QcfBootstrapHandler {
  void registerServices(QcfLoader&) override {}
  std::unique_ptr<std::string> loadScriptResource(const std::string& name) override {
    if (name.find("embedded.lang") == std::string::npos) return nullptr;
    return std::make_unique<std::string>("A=from resource");
  }
};

TEST_F(LanguageFileTest, ImportTakesTheScriptResourceFirstAndFailsOnUndefinedLangOrMissingFile) {
  add("<ResText Rid='A' En='a'/>");
  ResourceBootstrap bootstrap;
  // No such file was written, so the text can only come from the resource. That text is a single
  // line without a line end, which is accepted too.
  importFrom(*mgr, "Kr", "embedded.lang", "", &bootstrap);
  EXPECT_EQ(mgr->resTextRecord("A")->Kr, "from resource");

  write("file.lang", "A=from file\n");
  importFrom(*mgr, "Kr", "file.lang", "", &bootstrap);
  EXPECT_EQ(mgr->resTextRecord("A")->Kr, "from file");

  // The failure is both raised to the caller and logged as an error together with the record that
  // caused it.
  EXPECT_EQ(raised([&] { importFrom(*mgr, "Thai", "file.lang"); }), "locale >= 0 && \"Locale not defined\"");
  EXPECT_TRUE(log.contains(kError, "locale >= 0 && \"Locale not defined\": <ImportLanguage Lang='Thai'"));

  // The comparison string is what raised gives when nothing was thrown. The exact message for a
  // missing file is left open here.
  EXPECT_NE(raised([&] { importFrom(*mgr, "Kr", "missing.lang"); }), "(nothing raised)");
  // A failed import leaves the earlier text in place.
  EXPECT_EQ(mgr->resTextRecord("A")->Kr, "from file");
  // The lock was released on the way out.
  std::thread([&] { EXPECT_EQ(mgr->textByRid("A"), "a"); }).join();
}

}  // namespace
}  // namespace ks
