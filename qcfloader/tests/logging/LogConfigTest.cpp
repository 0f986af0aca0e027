/*
 * Exercises the log tags of a script from the parsed record to the bytes that end up in a file, on
 * the console or with a listener. The tests follow one order: a create or open tag puts an
 * appender into a table under its name, a configure tag finds it there and attaches it to loggers,
 * and log4cplus events then flow through it. Loggers are global to the process while tables and
 * folders belong to a test, so appenders must be detached before a table is cleared. The later
 * tests cover file permissions, failing writes, the thinning of repeated lines and the station
 * that serves listeners.
 */
#include <gtest/gtest.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kscore/conversation/FileOpenException.h"
#include "kscore/logging/LogText.h"
#include "kscore/logging/ThinnedAppender.h"
#include "qcfloader/logging/LogConfig.h"
#include "qcfloader/logging/XmlAppender.h"
#include "testsupport/AlikeLines.h"
#include "testsupport/Eventually.h"
#include "testsupport/RoundTripSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScopedUmask.h"
#include "testsupport/TempDir.h"

namespace ks {
namespace {

namespace fs = std::filesystem;
using rtest::parseAll;
using rtest::parseAs;
using rtest::raised;

using test::kDebug, test::kInfo, test::kWarn, test::kError;

// Runs the log tags as a script would hand them over, against one loader
// service's table, and takes every appender off its loggers afterwards.
class LogConfigTest : public test::TempDirTest {
 protected:
  // Loggers live as long as the process, so an appender left on one would go on receiving the
  // events of later tests. Appenders on the root logger are found through the table, so a test
  // that clears the table itself must first take them off the root.
  void TearDown() override {
    for (auto& l : loggers_) l.removeAllAppenders();
    // The cast relies on the values stored under this prefix being appender references.
    for (VariantAttributeRange r = table.prefixRange(LogConfig::kAppenderPrefix); r.valid(); r.next())
      log4cplus::Logger::getRoot().removeAppender(*static_cast<VariantAttributeT<LogAppenderRef>*>(r.value())->value());
  }

  template <typename T>
  static std::unique_ptr<T> rec(XtagSchemaGetter schema, const std::string& xml) {
    // The schema and T must belong to the same tag, since the parsed handler is returned as a T.
    return parseAs<T>(schema, xml);
  }
  void createFile(const std::string& xml) {
    LogConfig::createFileAppender(rec<CreateLogFileAppenderRec>(&CreateLogFileAppenderRec_Impl::getSchema, xml), table);
  }
  // Uses the fixture's table unless a test passes another one to show that tables are separate.
  void configure(const std::string& xml, VariantAttributeMap* in = nullptr) {
    LogConfig::configureAppender(rec<ConfigureLogAppenderRec>(&ConfigureLogAppenderRec_Impl::getSchema, xml),
                                 in ? *in : table);
  }
  void openXml(const std::string& xml) {
    LogConfig::openXmlFileAppender(rec<OpenXmlFileAppenderRec>(&OpenXmlFileAppenderRec_Impl::getSchema, xml), table);
  }
  // A logger of this test's own; its appenders go when the test ends.
  log4cplus::Logger logger(const std::string& name) {
    // getInstance() gives the same logger for the same name, so tests can call this again in each
    // log statement. The repeated entries in the list do no harm, as removing appenders twice has
    // no further effect.
    log4cplus::Logger l = log4cplus::Logger::getInstance(name);
    // With the logger itself open to all levels, whatever is missing from a log was held back by
    // its appender.
    l.setLogLevel(log4cplus::ALL_LOG_LEVEL);
    loggers_.push_back(l);
    return l;
  }
  void createRolling(const std::string& xml) {
    LogConfig::createRollingFileAppender(
        rec<CreateLogRollingFileAppenderRec>(&CreateLogRollingFileAppenderRec_Impl::getSchema, xml), table);
  }
  // The permission bits of the name itself, a link's own when it is one.
  unsigned modeOf(const std::string& name) const {
    struct stat st {};
    // lstat() does not follow a link. A missing file yields 0, which cannot be mistaken for the
    // expected 0600.
    return ::lstat(path(name).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  std::string read(const std::string& name) const { return get(name); }
  void write(const std::string& name, const std::string& text) const { put(name, text); }

  // Maps names to appenders, as the tags of one script see them. It keeps a reference to each
  // appender, which is why tests clear it to have a log closed.
  VariantAttributeMap table;
  // Records what the log tags themselves report, such as a missing appender.
  test::LogCapture log;
  std::vector<log4cplus::Logger> loggers_;
};

// Leaving Append out means the same as N for a plain text file: the old content goes. The XML log
// further down keeps its content by default.
TEST_F(LogConfigTest, FileAppenderTruncatesUnlessAppendAndWritesInItsPattern) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "INFO logcfg.file hello\n"},
      {" Append='N'", "INFO logcfg.file hello\n"},
      {" Append='Y'", "old\nINFO logcfg.file hello\n"},
  };
  for (auto [append, expected] : cases) {
    write("f.log", "old\n");
    createFile("<CreateLogFileAppender Appender='F' FileName='" + path("f.log") + "'" + append + "/>");
    configure("<ConfigureLogAppender Appender='F' Pattern='%p %c %m%n'><Logger Logger='logcfg.file'/>"
              "</ConfigureLogAppender>");
    LOG4CPLUS_INFO(logger("logcfg.file"), "hello");
    // The logger and the table both hold the appender. Once both let go, nothing of this pass can
    // write into the file that the next pass prepares.
    logger("logcfg.file").removeAllAppenders();
    table.clear();
    EXPECT_EQ(read("f.log"), expected) << append;
  }
}

TEST_F(LogConfigTest, TheStartUpLayoutShowsTimeThreadLevelMessageAndShortLocation) {
  createFile("<CreateLogFileAppender Appender='Main' FileName='" + path("main.log") + "'/>");
  // The pattern pads the level to five characters, leaves the empty context after the dash, and
  // limits the location to 20 characters.
  configure("<ConfigureLogAppender Appender='Main' Pattern='%D{%m/%d %X} %t %-5p -%x %m [%.20l]%n'>"
            "<Logger Logger='logcfg.layout'/></ConfigureLogAppender>");
  LOG4CPLUS_WARN(logger("logcfg.layout"), "disk low");
  const std::string line = read("main.log");
  // "MM/DD hh:mm:ss <thread> WARN  - disk low [<at most 20 of file:line>]"
  ASSERT_GT(line.size(), 15u) << line;
  // In "12/15 15:00:00 " the digits stand at these ten positions. The five between them, 2, 5, 8,
  // 11 and 14, must be slash, space, colon, colon and space.
  for (std::size_t i : {0, 1, 3, 4, 6, 7, 9, 10, 12, 13}) EXPECT_TRUE(std::isdigit(line[i])) << line;
  EXPECT_EQ(line.substr(2, 1) + line.substr(5, 1) + line.substr(8, 1) + line.substr(11, 1) + line.substr(14, 1),
            "/ :: ");
  // WARN is padded to five characters and followed by the pattern's own space, hence the two
  // spaces before the dash.
  const std::size_t at = line.find(" WARN  - disk low [");
  ASSERT_NE(at, std::string::npos) << line;
  // The thread name starts at position 15, so a level found later than that leaves at least one
  // character for it.
  EXPECT_GT(at, 15u) << "a thread name before the level: " << line;
  // The text searched for is 19 characters long, so this starts right after the opening bracket.
  const std::string where = line.substr(at + 19);
  ASSERT_GE(where.size(), 2u);
  EXPECT_EQ(where.substr(where.size() - 2), "]\n");
  // The closing bracket and the line end are not part of the 20. A longer location is cut at its
  // front, so the end of the file name and the line survive, as the next check shows.
  EXPECT_LE(where.size() - 2, 20u) << line;
  EXPECT_NE(where.find("Test.cpp:"), std::string::npos) << line;
}

// A name a page chose reaches the server's log in many lines; whichever
// missed its escaping, it cannot start a line of its own.
TEST_F(LogConfigTest, EveryLineStaysOneLineOfPrintableTextWithOrWithoutAPattern) {
  // The line break must come out as the two characters \n and the escape character as \x1b, both
  // with a pattern and with the default layout, which writes the level, a dash and the message.
  const std::pair<const char*, const char*> cases[] = {
      {"<ConfigureLogAppender Appender='P' Pattern='%p %m%n'><Logger Logger='logcfg.forged'/></ConfigureLogAppender>",
       "INFO C\\n12/15 15:00:00 1 ERROR - forged line\\x1b[2J: ok\n"},
      {"<ConfigureLogAppender Appender='P'><Logger Logger='logcfg.forged'/></ConfigureLogAppender>",
       "INFO - C\\n12/15 15:00:00 1 ERROR - forged line\\x1b[2J: ok\n"},
  };
  for (auto [configuration, expected] : cases) {
    createFile("<CreateLogFileAppender Appender='P' FileName='" + path("p.log") + "'/>");
    configure(configuration);
    // The hex escape in this literal ends at the bracket, which is no hex digit, so the message
    // holds a real escape character followed by "[2J".
    LOG4CPLUS_INFO(logger("logcfg.forged"), "C\n12/15 15:00:00 1 ERROR - forged line\x1b[2J: ok");
    logger("logcfg.forged").removeAllAppenders();
    table.clear();
    EXPECT_EQ(read("p.log"), expected) << configuration;
  }
}

// Threshold 30000 is the WARN level of log4cplus, so the INFO line is dropped. Both spellings
// stand for the root logger, which receives the events of the loggers below it.
TEST_F(LogConfigTest, ThresholdFiltersAndRootNamesReachEveryLogger) {
  for (const char* root : {"(Root)", "<Root>"}) {
    createFile("<CreateLogFileAppender Appender='R' FileName='" + path("root.log") + "'/>");
    // Inside an attribute the angle brackets have to be written as entities; the parsed name is
    // "<Root>" again.
    configure(std::string("<ConfigureLogAppender Appender='R' Pattern='%c %m%n' Threshold='30000'><Logger Logger='") +
              (root[0] == '<' ? "&lt;Root&gt;" : root) + "'/></ConfigureLogAppender>");
    EXPECT_TRUE(log.contains(kDebug, "<ConfigureLogAppender>: threshold configure ok: <ConfigureLogAppender"));
    LOG4CPLUS_INFO(logger("logcfg.some.module"), "below threshold");
    LOG4CPLUS_WARN(logger("logcfg.other"), "reaches root");
    // The root logger is not in the fixture's list, so its appender is taken off by hand. This has
    // to happen before the table is cleared, because the lookup needs the entry.
    log4cplus::Logger::getRoot().removeAppender(LogConfig::findAppender(table, "R"));
    table.clear();
    // %c prints the logger the event was made on, not the root logger whose appender wrote it.
    EXPECT_EQ(read("root.log"), "logcfg.other reaches root\n") << root;
  }
}

// A name is looked up solely in the table passed in. If it is missing there, the tag logs an error
// with its full text and attaches nothing, but does not raise.
TEST_F(LogConfigTest, UnknownAppenderIsLoggedAndIgnoredEvenWhenAnotherTableHasIt) {
  createFile("<CreateLogFileAppender Appender='Mine' FileName='" + path("mine.log") + "'/>");
  VariantAttributeMap otherApartment;
  configure("<ConfigureLogAppender Appender='Mine' Pattern='%m%n'><Logger Logger='logcfg.unknown'/>"
            "</ConfigureLogAppender>",
            &otherApartment);
  EXPECT_TRUE(log.contains(kError, "<ConfigureLogAppender>: error! appender not found: <ConfigureLogAppender "
                                   "Appender='Mine' Pattern='%m%n'><Logger Logger='logcfg.unknown'/>"));
  EXPECT_TRUE(logger("logcfg.unknown").getAllAppenders().empty());
}

// Creating an appender under a used name replaces the table's entry. The old appender lives on
// through the logger it is attached to, with its own file and layout.
TEST_F(LogConfigTest, ARecreatedNameServesLaterTagsWhileTheOldAppenderKeepsItsLoggers) {
  createFile("<CreateLogFileAppender Appender='X' FileName='" + path("a.log") + "'/>");
  configure("<ConfigureLogAppender Appender='X' Pattern='A %m%n'><Logger Logger='logcfg.one'/></ConfigureLogAppender>");
  createFile("<CreateLogFileAppender Appender='X' FileName='" + path("b.log") + "'/>");
  configure("<ConfigureLogAppender Appender='X' Pattern='B %m%n'><Logger Logger='logcfg.two'/></ConfigureLogAppender>");
  // No Pattern: the layout stays.
  configure("<ConfigureLogAppender Appender='X' Threshold='0'/>");
  LOG4CPLUS_INFO(logger("logcfg.one"), "one");
  LOG4CPLUS_INFO(logger("logcfg.two"), "two");
  // Event "one" still goes to a.log with layout A, though X has meant b.log since the second
  // create tag. The threshold tag without a Pattern left layout B in place.
  EXPECT_EQ(read("a.log"), "A one\n");
  EXPECT_EQ(read("b.log"), "B two\n");
}

// The cases run in order on one logger: 20000 sets INFO, the tag without Level must leave that
// INFO alone, and 40000 then sets ERROR.
TEST_F(LogConfigTest, ConfigureLoggerSetsTheLevelUnlessItIsOmitted) {
  const struct {
    const char* xml;
    int level;
  } cases[] = {
      {"<ConfigureLogger Logger='logcfg.level' Level='20000'/>", log4cplus::INFO_LOG_LEVEL},
      {"<ConfigureLogger Logger='logcfg.level'/>", log4cplus::INFO_LOG_LEVEL},
      {"<ConfigureLogger Logger='logcfg.level' Level='40000'/>", log4cplus::ERROR_LOG_LEVEL},
  };
  // logger() has just opened the level, so it is reset here; the INFO of the first case can then
  // come from nowhere but the tag.
  logger("logcfg.level").setLogLevel(log4cplus::NOT_SET_LOG_LEVEL);
  for (const auto& c : cases) {
    LogConfig::configureLogger(rec<ConfigureLoggerRec>(&ConfigureLoggerRec_Impl::getSchema, c.xml));
    EXPECT_EQ(log4cplus::Logger::getInstance("logcfg.level").getLogLevel(), c.level) << c.xml;
  }
  // The same rule for the root logger: a tag without Level must not change what the rest of the
  // process logs.
  const int rootLevel = log4cplus::Logger::getRoot().getLogLevel();
  LogConfig::configureLogger(rec<ConfigureLoggerRec>(&ConfigureLoggerRec_Impl::getSchema,
                                                     "<ConfigureLogger Logger='(Root)'/>"));
  EXPECT_EQ(log4cplus::Logger::getRoot().getLogLevel(), rootLevel);
}

// The files a roll-over makes are the user's alone like the first one.
TEST_F(LogConfigTest, RollingFileKeepsCountBackupsOfSizeBytesUnderABackslashPath) {
  const test::ScopedUmask umask;
  // The backslash in the file name has to be taken as a folder separator, since the files are
  // looked for inside the folder below.
  createRolling("<CreateLogRollingFileAppender Appender='Roll' FileName='" + dir_.string() +
                "\\roll.log' Size='204800' Count='2'/>");
  configure("<ConfigureLogAppender Appender='Roll' Pattern='%m%n'><Logger Logger='logcfg.roll'/>"
            "</ConfigureLogAppender>");
  // Lines that differ in their words, until two roll-overs: a file takes
  // fewer bytes a second than two of them hold, and leaves the others out.
  int i = 0;
  // Stops as soon as the second backup appears, which takes two roll-overs, and gives up after a
  // minute.
  ASSERT_TRUE(test::eventually([&] {
    std::string line(3999, 'x');
    // Writes the counter in letters at the front of the line, so 27 becomes "bb". Digits would not
    // do, because lines that differ just in their numbers count as alike and are thinned out.
    for (int n = i++, at = 0; n > 0; n /= 26) line[at++] = static_cast<char>('a' + n % 26);
    LOG4CPLUS_INFO(logger("logcfg.roll"), line);
    return fs::exists(dir_ / "roll.log.2");
  }, std::chrono::seconds(60)));
  for (const char* name : {"roll.log", "roll.log.1", "roll.log.2"}) {
    ASSERT_TRUE(fs::exists(dir_ / name)) << name;
    // A line is 3999 characters and a line end, 4000 bytes in all. One such line may carry a file
    // past its Size before the roll-over happens.
    EXPECT_LE(fs::file_size(dir_ / name), 204800u + 4000u) << name;
    EXPECT_EQ(modeOf(name), 0600u) << name;
  }
  // Count='2' limits the backups, so the oldest is dropped instead of moving on to a third name.
  EXPECT_FALSE(fs::exists(dir_ / "roll.log.3"));
}

// What a log holds (the recorder's address, the user, every event) is the
// user's alone: each kind of log file is made 0600, one an older build left
// readable by others is narrowed and kept, and a link or a fifo planted at
// the name is never written through or waited on: the tag fails, naming the
// file and why, and no appender is kept under its name.
TEST_F(LogConfigTest, LogFilesAreTheUsersAloneAndALinkOrAFifoAtTheNameFailsTheTag) {
  const test::ScopedUmask umask;
  // The tag name may bring an attribute along, such as Append='Y', because it is pasted in front
  // of the others.
  auto tag = [](const char* name, const std::string& file) {
    return std::string("<") + name + " Appender='L' FileName='" + file + "'/>";
  };
  using Open = std::function<void(const std::string&)>;
  // The three kinds of log file go through the same steps below, so the rules hold for each of
  // them alike.
  const std::pair<const char*, Open> kinds[] = {
      {"file", [&](const std::string& f) { createFile(tag("CreateLogFileAppender Append='Y'", f)); }},
      {"rolling", [&](const std::string& f) { createRolling(tag("CreateLogRollingFileAppender", f)); }},
      {"xml", [&](const std::string& f) { openXml(tag("OpenXmlFileAppender Append='Y'", f)); }},
  };
  write("victim", "another user's file");
  for (const auto& [kind, open] : kinds) {
    const std::string planted = std::string(kind) + ".link", fifo = std::string(kind) + ".fifo",
                      fresh = std::string(kind) + ".new", older = std::string(kind) + ".old";
    ASSERT_EQ(::symlink(path("victim").c_str(), path(planted).c_str()), 0);
    // Opening a fifo for writing normally waits for a reader, and there is none here, so an open
    // that did not refuse it could hang the test.
    ASSERT_EQ(::mkfifo(path(fifo).c_str(), 0666), 0);
    // The reasons are compared word for word, since they are what tells the user why the log was
    // not opened.
    for (const auto& [name, why] : {std::pair{planted, "it is a link, and a file of the user's is never written through one"},
                                    std::pair{fifo, "it is not a regular file"}}) {
      try {
        open(path(name));
        ADD_FAILURE() << kind << " at " << name << ": nothing raised";
      } catch (const FileOpenException& e) {
        EXPECT_EQ(e.file(), path(name)) << kind;
        EXPECT_EQ(e.reason(), why) << kind;
      }
      // A failed tag must leave no entry, or a later configure tag would find an appender without
      // a file.
      EXPECT_FALSE(LogConfig::findAppender(table, "L")) << kind;
    }
    // The mode is set explicitly afterwards, because the umask has a say in the mode of a newly
    // made file.
    write(older, "old line\n");
    ::chmod(path(older).c_str(), 0644);
    for (const std::string& name : {fresh, older}) {
      open(path(name));
      configure("<ConfigureLogAppender Appender='L' Pattern='%m%n'><Logger Logger='logcfg.private'/>"
                "</ConfigureLogAppender>");
      LOG4CPLUS_INFO(logger("logcfg.private"), "user u logged in");
      // Both holders let go of the appender before the files are read, and the next kind starts
      // with an empty table.
      logger("logcfg.private").removeAllAppenders();
      table.clear();
    }
    // The refused tags must have changed nothing: the link's target keeps its text, and the link
    // and the fifo are still there rather than replaced by a new file.
    EXPECT_EQ(read("victim"), "another user's file") << kind;
    EXPECT_TRUE(fs::is_symlink(path(planted))) << kind;
    EXPECT_TRUE(fs::is_fifo(path(fifo))) << kind;
    EXPECT_EQ(modeOf(fresh), 0600u) << kind;
    EXPECT_NE(read(fresh).find("user u logged in"), std::string::npos) << kind;
    EXPECT_EQ(modeOf(older), 0600u) << kind;
    // rfind() with position 0 tests for a prefix, so the old line must still open the file. The
    // rolling tag was given no Append and has to keep it as well.
    EXPECT_EQ(read(older).rfind("old line\n", 0), 0u) << kind;
    EXPECT_NE(read(older).find("user u logged in"), std::string::npos) << kind;
  }
}

// LogStderr decides the stream, and leaving it out means standard error. Each stream must hold its
// own line and nothing of the other.
TEST_F(LogConfigTest, ConsoleAppenderWritesToStandardErrorUnlessToldOtherwise) {
  LogConfig::createConsoleAppender(
      rec<CreateLogConsoleAppenderRec>(&CreateLogConsoleAppenderRec_Impl::getSchema,
                                       "<CreateLogConsoleAppender Appender='Err'/>"),
      table);
  LogConfig::createConsoleAppender(
      rec<CreateLogConsoleAppenderRec>(&CreateLogConsoleAppenderRec_Impl::getSchema,
                                       "<CreateLogConsoleAppender Appender='Out' LogStderr='N'/>"),
      table);
  configure("<ConfigureLogAppender Appender='Err' Pattern='[%m]%n'><Logger Logger='logcfg.err'/></ConfigureLogAppender>");
  configure("<ConfigureLogAppender Appender='Out' Pattern='[%m]%n'><Logger Logger='logcfg.out'/></ConfigureLogAppender>");
  // Otherwise the events would also travel up to the root logger and its appenders. The setting
  // belongs to the global logger, so it is put back at the end.
  logger("logcfg.err").setAdditivity(false);
  logger("logcfg.out").setAdditivity(false);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  LOG4CPLUS_INFO(logger("logcfg.err"), "to stderr");
  LOG4CPLUS_INFO(logger("logcfg.out"), "to stdout");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[to stderr]\n");
  EXPECT_EQ(out, "[to stdout]\n");
  logger("logcfg.err").setAdditivity(true);
  logger("logcfg.out").setAdditivity(true);
}

TEST_F(LogConfigTest, XmlFileAppenderWritesLogEntriesThatParseBack) {
  // A record begins with a line break, so a new one can be appended directly after whatever the
  // file ends with.
  const std::string old = "\n<LE U='Old' L='100'></LE>";
  write("log.xml", old);
  // Append is left out here, and the old record must survive. The backslash is accepted as a
  // separator as in the rolling log.
  openXml("<OpenXmlFileAppender Appender='Xml' FileName='" + dir_.string() + "\\log.xml'/>");
  EXPECT_TRUE(log.contains(kInfo, "<OpenFile FileName="));
  EXPECT_TRUE(log.contains(kInfo, "filesize: " + std::to_string(old.size())));
  configure("<ConfigureLogAppender Appender='Xml'><Logger Logger='logcfg.Kestrin.Qcf.Loader'/></ConfigureLogAppender>");

  log4cplus::Logger l = logger("logcfg.Kestrin.Qcf.Loader");
  LOG4CPLUS_WARN(l, "first ~ with a tilde");
  // Passes a source place of its own, a path with backslashes, to check that the record keeps just
  // the file name.
  l.log(log4cplus::ERROR_LOG_LEVEL, "second", "C:\\src\\qcfloader\\QcfLoader.cpp", 42);
  // A peer's text in a record's log form: escaped as a text log has it.
  LOG4CPLUS_INFO(l, "<Recorder Address='\x1b[2J\n12/15 ERROR forged'/>");

  const std::string text = read("log.xml");
  ASSERT_EQ(text.compare(0, old.size(), old), 0) << text;
  EXPECT_EQ(text.compare(old.size(), 4, "\n<LE"), 0) << text;
  // The message stands between ~B and ~X, and a tilde inside it is written as ~2, so it cannot be
  // taken for one of those marks.
  EXPECT_NE(text.find("~Bfirst ~2 with a tilde~X"), std::string::npos) << text;

  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  auto recs = parseAll(&LogEntryRec_Impl::getSchema, text);
  // The old record plus three new ones, so the new ones begin at index 1.
  ASSERT_EQ(recs.size(), 4u) << text;
  auto first = xtagHandlerCast<LogEntryRec>(std::move(recs[1]));
  auto second = xtagHandlerCast<LogEntryRec>(std::move(recs[2]));
  ASSERT_TRUE(first && second);
  // U is the last part of the logger's name, "Loader" out of "logcfg.Kestrin.Qcf.Loader". L is the
  // log4cplus level divided by 100: WARN is 30000 and becomes 300, ERROR becomes 400.
  EXPECT_EQ(first->LogDataPart->U, "Loader");
  EXPECT_EQ(first->LogDataPart->L, 300);
  EXPECT_EQ(first->LogDataPart->F, "LogConfigTest.cpp");
  EXPECT_GT(first->LogDataPart->N, 0);
  // Parsing turns ~2 back into the tilde, so the message returns as it was logged.
  EXPECT_EQ(first->LogDataPart->body, "first ~ with a tilde");
  EXPECT_EQ(second->LogDataPart->L, 400);
  EXPECT_EQ(second->LogDataPart->F, "QcfLoader.cpp");
  EXPECT_EQ(second->LogDataPart->N, 42);
  EXPECT_EQ(second->LogDataPart->body, "second");
  EXPECT_GT(first->T, 0);
  // The stamps must rise from record to record even when two events are logged right after each
  // other.
  EXPECT_GT(second->T, first->T);
  auto third = xtagHandlerCast<LogEntryRec>(std::move(recs[3]));
  ASSERT_TRUE(third);
  // The control characters stay escaped after parsing: they were replaced in the message itself,
  // unlike the tilde, which is coded just for the file.
  EXPECT_EQ(third->LogDataPart->body, "<Recorder Address='\\x1b[2J\\n12/15 ERROR forged'/>");
}

// A file of records writes each tilde of a message as two bytes and each
// control character as four: a flood of long lines of them, each new,
// grows the file by no more than its bytes a second as written.
TEST_F(LogConfigTest, AFloodOfLinesOfTildesGrowsAFileOfRecordsByItsBytesASecond) {
  openXml("<OpenXmlFileAppender Appender='X' FileName='" + path("x.xml") + "'/>");
  configure("<ConfigureLogAppender Appender='X'><Logger Logger='logcfg.tildes'/></ConfigureLogAppender>");
  log4cplus::Logger l = logger("logcfg.tildes");
  l.setAdditivity(false);
  // 16 KiB of tildes take 32 KiB once each is written as two bytes, so a limit that counted the
  // message as logged would let through twice what it should.
  const std::string tildes(16 * 1024, '~');
  const auto start = std::chrono::steady_clock::now();
  constexpr auto kFlood = std::chrono::seconds(6);
  for (std::uint64_t i = 0; std::chrono::steady_clock::now() - start < kFlood; ++i) {
    // The letters make each line new, so the thinning of lines alike does not apply and the byte
    // limit alone has to hold the flood back.
    LOG4CPLUS_WARN(l, "host " << test::lettersFor(i) << tildes << " is not an IPv4 address");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  l.removeAllAppenders();
  table.clear();
  const std::uint64_t written = fs::file_size(path("x.xml"));
  // The line that spends a second's last bytes may go past them, and the
  // late lines written as the appender closes.
  EXPECT_LE(written, kFileBytesPerSecond * static_cast<std::uint64_t>(seconds.count() + 2) + 4 * 2 * tildes.size());
}

// Append='N' drops the old record. The buffer is set to 16, far less than one message of 5000
// characters, and the records must still arrive complete.
TEST_F(LogConfigTest, XmlFileAppenderTruncatesOnAppendNoAndKeepsBufferedRecordsWhole) {
  write("log.xml", "\n<LE U='Old'></LE>");
  openXml("<OpenXmlFileAppender Appender='Xml' FileName='" + path("log.xml") +
          "' Append='N' ImmFlush='N' BufferSize='16'/>");
  configure("<ConfigureLogAppender Appender='Xml'><Logger Logger='logcfg.xml.trunc'/></ConfigureLogAppender>");
  const std::string big(5000, 'b');
  for (int i = 0; i < 3; ++i) LOG4CPLUS_INFO(logger("logcfg.xml.trunc"), big);
  // Reads the file while the appender is still attached. Three records and no fourth also show
  // that the old one is gone.
  auto recs = parseAll(&LogEntryRec_Impl::getSchema, read("log.xml"));
  ASSERT_EQ(recs.size(), 3u);
  for (auto& r : recs) EXPECT_EQ(xtagHandlerCast<LogEntryRec>(std::move(r))->LogDataPart->body, big);
}

// A script whose log cannot be opened fails at that tag; a log that fails
// to write never fails the code that logs.
TEST_F(LogConfigTest, XmlFileAppenderThatCannotOpenFailsItsTagAndOneThatCannotWriteNeverFailsTheCaller) {
  // The missing folders are not created, and no appender is entered in the table for the failed
  // tag.
  EXPECT_THROW(openXml("<OpenXmlFileAppender Appender='Lost' FileName='" + path("no/such/folder/log.xml") + "'/>"),
               FileOpenException);
  EXPECT_FALSE(LogConfig::findAppender(table, "Lost"));
  EXPECT_FALSE(fs::exists(dir_ / "no"));

  // A device that accepts the open and fails every write.
  openXml("<OpenXmlFileAppender Appender='Full' FileName='/dev/full'/>");
  auto full = LogConfig::findAppender(table, "Full");
  ASSERT_TRUE(full);
  // Without an open file the writes below would not fail and the test would prove nothing, so it
  // is skipped. The cast fits because the tag above made this type of appender.
  if (!static_cast<Ldr_XmlFileAppender*>(full.get())->hasFile()) GTEST_SKIP() << "/dev/full cannot be opened here";
  // On the root logger, the failing write's own ERROR line comes back to it.
  configure("<ConfigureLogAppender Appender='Full'><Logger Logger='(Root)'/></ConfigureLogAppender>");
  // The failed write is itself logged as an error, which reaches the same appender through the
  // root logger. Neither this loop nor the failure may get through to the code that logs.
  EXPECT_EQ(raised([&] {
              LOG4CPLUS_INFO(logger("logcfg.xml.full"), "first");
              LOG4CPLUS_INFO(logger("logcfg.xml.full"), "second");
            }),
            "(nothing raised)");
}

// The messages of an XML log, one a line.
std::string messagesOf(const std::string& xml) {
  // Brings the XML log into the one-message-a-line form of a text log, so that the same counting
  // can be used on both.
  std::string out;
  for (auto& r : parseAll(&LogEntryRec_Impl::getSchema, xml))
    out += xtagHandlerCast<LogEntryRec>(std::move(r))->LogDataPart->body + "\n";
  return out;
}

// A client that repeats a refused call, or a page whose function fails on
// every event, makes the program say one line over and over. Every log a
// script makes keeps so many of them a second, whatever pattern and
// threshold it is given after it was made (also halfway through the burst),
// and counts the rest; the count is written at the latest as the log closes.
// A line of megabytes is cut in each, its end kept.
TEST_F(LogConfigTest, EveryLogAScriptMakesThinsLinesAlikeCountsTheRestAndCutsLongLines) {
  constexpr int kLines = 1000;
  // Used once before the burst and again in its middle; the second use must not start the thinning
  // afresh.
  const std::string configuration =
      "<ConfigureLogAppender Appender='T' Pattern='%D{%m/%d %X} %t %-5p -%x %m [%.20l]%n' Threshold='30000'>"
      "<Logger Logger='logcfg.thin'/></ConfigureLogAppender>";
  // Each kind brings the number of like lines it keeps in a second, a way to open it and a way to
  // get its text. The console keeps 5, the files keep 20.
  const struct {
    const char* kind;
    std::uint32_t perSecond;
    std::function<void()> open;
    std::function<std::string()> text;  // once the log is closed
  } kinds[] = {
      {"file", 20, [&] { createFile("<CreateLogFileAppender Appender='T' FileName='" + path("t.log") + "'/>"); },
       [&] { return read("t.log"); }},
      {"rolling", 20,
       [&] { createRolling("<CreateLogRollingFileAppender Appender='T' FileName='" + path("t.roll") + "'/>"); },
       [&] { return read("t.roll"); }},
      {"xml", 20, [&] { openXml("<OpenXmlFileAppender Appender='T' FileName='" + path("t.xml") + "'/>"); },
       [&] { return messagesOf(read("t.xml")); }},
      {"console", 5,
       [&] {
         LogConfig::createConsoleAppender(rec<CreateLogConsoleAppenderRec>(&CreateLogConsoleAppenderRec_Impl::getSchema,
                                                                           "<CreateLogConsoleAppender Appender='T'/>"),
                                          table);
         // The capture starts with the appender and ends in the text function, which is called
         // after the appender is gone, so a count written on closing is still caught.
         testing::internal::CaptureStderr();
       },
       [] { return testing::internal::GetCapturedStderr(); }},
  };
  log4cplus::Logger thin = logger("logcfg.thin");
  thin.setAdditivity(false);
  for (const auto& kind : kinds) {
    kind.open();
    configure(configuration);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kLines; ++i) {
      if (i == kLines / 2) configure(configuration);
      // The lines differ in their numbers alone and therefore count as alike.
      LOG4CPLUS_WARN(thin, "call " << i << " refused: the client holds " << 4096 + i << " objects");
      LOG4CPLUS_INFO(thin, "below the threshold " << i);
    }
    LOG4CPLUS_ERROR(thin, "a line of its own");
    // 2 << 20 is 2097152, so this is a line of two megabytes with known words at both ends.
    LOG4CPLUS_ERROR(thin, "a page's host " << std::string(2 << 20, 'h') << " ends here");
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    // Dropping both references closes the log, which writes the outstanding count. The text must
    // not be read before that.
    thin.removeAllAppenders();
    table.clear();
    const std::string text = kind.text();
    const test::AlikeLines refused = test::alikeLines(text, " refused: the client holds ");
    // The lines kept and the number counted as left out must add up to all 1000, so none is lost
    // without a trace.
    EXPECT_EQ(refused.total(), static_cast<std::uint64_t>(kLines)) << kind.kind << "\n" << text.substr(0, 2000);
    // Each second of the burst (and the one it ends in) lets so many pass;
    // the burst's last line comes late, with the count.
    EXPECT_LE(refused.kept, static_cast<std::uint64_t>(kind.perSecond * (seconds.count() + 2) + 1))
        << kind.kind << "\n" << text.substr(0, 2000);
    // A line unlike the burst passes even while the burst is being thinned.
    EXPECT_EQ(test::alikeLines(text, "a line of its own").kept, 1u) << kind.kind;
    EXPECT_EQ(text.find("below the threshold"), std::string::npos) << kind.kind;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), kLogLineLimit) << kind.kind;
    EXPECT_NE(text.find("a page's host hhh"), std::string::npos) << kind.kind;
    // The start of the long line was found above and its end is found here, so the cut was made in
    // the middle.
    EXPECT_NE(text.find("h ends here"), std::string::npos) << kind.kind;
  }
  thin.setAdditivity(true);
}

// The server's log: a burst that simply ends has its count written within
// about a second, with no further line and the log still open.
TEST_F(LogConfigTest, TheCountOfABurstThatEndsIsWrittenWhileTheLogStaysOpen) {
  constexpr int kLines = 300;
  createRolling("<CreateLogRollingFileAppender Appender='Main' FileName='" + path("main.log") +
                "' Size='10000000' Count='10'/>");
  configure(
      "<ConfigureLogAppender Appender='Main' Pattern='%D{%m/%d %X} %t %-5p -%x %m [%.20l]%n'>"
      "<Logger Logger='logcfg.ended'/></ConfigureLogAppender>");
  const auto start = std::chrono::steady_clock::now();
  // None of these lines is followed by another kind of line, so the log gets no further event that
  // could trigger writing the count.
  for (int i = 0; i < kLines; ++i) LOG4CPLUS_WARN(logger("logcfg.ended"), "invokeCallback: event " << i << " failed");
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  // Reads the file again and again while the appender stays open, until the kept lines and the
  // written count make 300. Ten seconds leave a slow machine ample time.
  EXPECT_TRUE(test::eventually(
      [&] { return test::alikeLines(read("main.log"), "failed").total() == static_cast<std::uint64_t>(kLines); },
      std::chrono::seconds(10)))
      << read("main.log").substr(0, 2000);
  // The total alone would also be reached if nothing were thinned, so the number of lines kept is
  // bounded as well.
  EXPECT_LE(test::alikeLines(read("main.log"), "failed").kept,
            static_cast<std::uint64_t>(20 * (seconds.count() + 2) + 1));
}

// A listener that notes which station called it and joins each record into one string of logger
// part, level and message, such as "Initialize/200/starting".
struct Collector : XmlAppenderListener {
  void onLogEntry(XmlAppenderStation& station, const LogEntryRec& rec) override {
    stations.push_back(&station);
    texts.push_back(rec.LogDataPart->U + "/" + std::to_string(rec.LogDataPart->L) + "/" + rec.LogDataPart->body);
  }
  std::vector<XmlAppenderStation*> stations;
  std::vector<std::string> texts;
};

// A station is an appender that passes records to listeners instead of writing them. It keeps
// nothing for later: what is logged while nobody listens is lost.
TEST_F(LogConfigTest, StationHandsRecordsToItsListenersUntilTheyLeave) {
  LogConfig::openXmlAppenderStation(rec<OpenXmlAppenderStationRec>(&OpenXmlAppenderStationRec_Impl::getSchema,
                                                                    "<OpenXmlAppenderStation Appender='logcfg.Sys'/>"),
                                    table);
  configure("<ConfigureLogAppender Appender='logcfg.Sys'><Logger Logger='logcfg.ZurSystem.Initialize'/>"
            "</ConfigureLogAppender>");
  log4cplus::Logger l = logger("logcfg.ZurSystem.Initialize");
  LOG4CPLUS_INFO(l, "nobody listens");

  // Looks the station up by the name in its tag. The reference stays usable below because the
  // logger keeps the station alive.
  XmlAppenderStation& station = appenderStationManager().findStation("logcfg.Sys");
  Collector a, b;
  station.addListener(&a);
  station.addListener(&b);
  // Adding a listener twice is allowed and makes it receive each record twice.
  station.addListener(&a);
  LOG4CPLUS_INFO(l, "starting");
  // One removal takes away both registrations: "half way" reaches b alone.
  station.removeListener(&a);
  LOG4CPLUS_WARN(l, "half way");
  EXPECT_EQ(a.texts, (std::vector<std::string>{"Initialize/200/starting", "Initialize/200/starting"}));
  EXPECT_EQ(b.texts, (std::vector<std::string>{"Initialize/200/starting", "Initialize/300/half way"}));
  EXPECT_EQ(b.stations.front(), &station);

  // A second station of the name takes over lookups; the first goes on
  // serving the logger it is attached to.
  LogConfig::openXmlAppenderStation(rec<OpenXmlAppenderStationRec>(&OpenXmlAppenderStationRec_Impl::getSchema,
                                                                    "<OpenXmlAppenderStation Appender='logcfg.Sys'/>"),
                                    table);
  // The table and the manager now know the new station, while the old one is still held by its
  // logger and still has b as listener.
  EXPECT_NE(&appenderStationManager().findStation("logcfg.Sys"), &station);
  LOG4CPLUS_INFO(l, "still here");
  EXPECT_EQ(b.texts.back(), "Initialize/200/still here");
  // The station outlives this function's local objects, as its logger is not cleared until the
  // test ends. Both listeners must therefore have left before they are destroyed.
  station.removeListener(&b);

  // An unknown station name raises an error rather than returning a reference to nothing; the name
  // itself is in the log message.
  EXPECT_EQ(raised([] { appenderStationManager().findStation("logcfg.Nobody"); }),
            "obj && \"Undefined appender station\"");
  EXPECT_TRUE(log.contains(kError, "obj && \"Undefined appender station\": logcfg.Nobody"));
}

}  // namespace
}  // namespace ks
