/*
 * Runs the process entry point and checks how it splits a command line, when it starts the loader,
 * what it logs on the way, and how the default console and the out-of-memory handler behave. Where
 * the loader itself does not matter, the tests pass fakePrimary in its place; it copies what it is
 * given into the global `seen`, which SetUp resets. One test leaves that argument out and plays a
 * real script served from memory. The fixture also puts back the process-wide new handler and
 * takes off the console appender, because both would otherwise last into later tests.
 */
#include <gtest/gtest.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cctype>
#include <chrono>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "kscore/base/ProcessContext.h"
#include "kscore/logging/ThinnedAppender.h"
#include "kscore/services/QcfBootstrapHandler.h"
#include "qcfloader/entry/ZurProcessMain.h"
#include "testsupport/AlikeLines.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

using test::kInfo;

// What the stand-in for the loader saw.
struct Seen {
  int calls = 0;
  std::string program;
  std::vector<std::string> arguments;
  QcfBootstrapHandler* bootstrap = nullptr;
};
Seen seen;

// Copies the strings out of `args` instead of keeping the pointer, because the arguments are gone
// once zurProcessMain has returned. The result 7 is neither the 0 of a real run nor the -1 of a
// refused command, so a test can tell that it was passed through.
int fakePrimary(ProcessArgs* args) {
  ++seen.calls;
  seen.program = args->programName;
  seen.arguments = args->arguments;
  seen.bootstrap = args->bootstrapHandler;
  return 7;
}

// Serves one script by name and answers null for other names, so that a real run needs no script
// file on disk.
struct ServedScript final : QcfBootstrapHandler {
  void registerServices(QcfLoader&) override {}
  std::unique_ptr<std::string> loadScriptResource(const std::string& name) override {
    if (name != "one-line.xml") return nullptr;
    return std::make_unique<std::string>("<Conversation><Echo Message='one line ran'/></Conversation>");
  }
};

class ZurProcessMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = Seen();
    // Taken before the test body runs, because zurProcessMain installs outOfMemoryHandler for the
    // whole process.
    previous_ = std::get_new_handler();
  }
  void TearDown() override {
    std::set_new_handler(previous_);
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    // The flood test has already removed the appender itself and other tests may not have attached
    // it, so it is looked up first.
    if (root.getAppender(LOG4CPLUS_TEXT("Kestrin.NvShared.Console")))
      root.removeAppender(LOG4CPLUS_TEXT("Kestrin.NvShared.Console"));
  }
  std::new_handler previous_ = nullptr;
};

// The rejected rows show that the command word is matched with its case (QCFMAIN) and as a whole
// (qcfmainx). In the rows that run, quotes are taken off and keep a blank inside one argument, and
// UTF-16 reaches the loader as UTF-8: U+65E5 U+672C become the six bytes E6 97 A5 E6 9C AC.
TEST_F(ZurProcessMainTest, OnlyTheExactCommandWordRunsTheLoaderWithTheRestAsItsArguments) {
  const struct {
    std::u16string line;
    int rc;
    std::vector<std::string> arguments;
    const char* rejected;  // the word of "Unsupported command: ", or null
  } cases[] = {
      {u"ActiveXCtrl", -1, {}, ""},
      {u"ActiveXCtrl QCFMAIN -p x", -1, {}, "QCFMAIN"},
      {u"ActiveXCtrl qcfmainx", -1, {}, "qcfmainx"},
      {u"ActiveXCtrl qcfmain", 7, {}, nullptr},
      {u"ActiveXCtrl qcfmain -p qcf-vnnvr.xml -m i0.fvk.init", 7, {"-p", "qcf-vnnvr.xml", "-m", "i0.fvk.init"},
       nullptr},
      {u"ActiveXCtrl \"qcfmain\" -p \"my script.xml\"", 7, {"-p", "my script.xml"}, nullptr},
      {u"ActiveXCtrl qcfmain -d who=\u65E5\u672C", 7, {"-d", "who=\xE6\x97\xA5\xE6\x9C\xAC"}, nullptr},
  };
  for (const auto& c : cases) {
    // Reset for each row, or the call count of an earlier row would be added to this one.
    seen = Seen();
    test::LogCapture log;
    ServedScript handler;
    EXPECT_EQ(zurProcessMain("tp_vnnvr", c.line, &handler, &fakePrimary), c.rc);
    // The pointer is tested, not its text: null marks the rows in which the loader runs.
    if (c.rejected) {
      EXPECT_EQ(seen.calls, 0);
      EXPECT_EQ(log.count(kInfo, std::string("Unsupported command: ") + c.rejected), 1);
      continue;
    }
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.program, "ActiveXCtrl");
    EXPECT_EQ(seen.arguments, c.arguments);
    EXPECT_EQ(seen.bootstrap, &handler);
    EXPECT_TRUE(log.contains(kInfo, "tp_vnnvr: returning: 7"));
    EXPECT_EQ(ProcessContext::instance().args(), nullptr) << "the arguments die with the call";
  }
}

// Compares the whole sequence, so an extra, missing or reordered line fails. The program name is
// logged as argument 0, so this line has four arguments and gives six messages: the command line,
// the four arguments and the result.
TEST_F(ZurProcessMainTest, LogsTheLineAndEveryArgumentAsUtf8) {
  test::LogCapture log;
  zurProcessMain("tp_vnnvr", u"ActiveXCtrl qcfmain -d n=\u00E9", nullptr, &fakePrimary);
  std::vector<std::string> lines;
  for (const auto& e : log.events())
    if (e.logger == "Kestrin.NvShared" && e.level == kInfo) lines.push_back(e.message);
  const std::vector<std::string> expected = {
      "tp_vnnvr: Cmdline: [ActiveXCtrl qcfmain -d n=\xC3\xA9]", "tp_vnnvr: parsing arg: 0: [ActiveXCtrl]",
      "tp_vnnvr: parsing arg: 1: [qcfmain]",                     "tp_vnnvr: parsing arg: 2: [-d]",
      "tp_vnnvr: parsing arg: 3: [n=\xC3\xA9]",                  "tp_vnnvr: returning: 7"};
  EXPECT_EQ(lines, expected);
  // The entry point leaves its handler installed when it returns; TearDown puts the earlier one
  // back.
  EXPECT_EQ(std::get_new_handler(), &outOfMemoryHandler);
}

TEST_F(ZurProcessMainTest, ARealRunPlaysTheScriptAndReturnsTheLoadersResult) {
  ServedScript bootstrap;
  test::LogCapture log;
  // With the fourth argument left out, the default loader function runs and gets its script from
  // `bootstrap`. The result is then 0, not the 7 of fakePrimary.
  EXPECT_EQ(zurProcessMain("zur", u"zur qcfmain -p one-line.xml", &bootstrap), 0);
  EXPECT_TRUE(log.contains(kInfo, "one line ran"));
  EXPECT_TRUE(log.contains(kInfo, "zur: returning: 0"));
}

TEST_F(ZurProcessMainTest, TheDefaultConsoleShowsInfoInTheProgramsLayoutAndNoDebug) {
  std::ostringstream err;
  // The buffer is swapped before logging is set up and put back before the first check, since
  // std::cerr must not be left pointing into `err` when the test ends.
  std::streambuf* saved = std::cerr.rdbuf(err.rdbuf());
  configureDefaultLogging();
  configureDefaultLogging();  // again: still one console
  log4cplus::Logger logger = log4cplus::Logger::getInstance("Kestrin.NvShared");
  const log4cplus::LogLevel level = logger.getLogLevel();
  // Opens the logger to DEBUG so that the debug event gets as far as the appenders. Its absence
  // from the text then shows a limit of the console, not of the logger.
  logger.setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
  LOG4CPLUS_DEBUG(logger, "not on the console");
  LOG4CPLUS_INFO(logger, "on the console");
  logger.setLogLevel(level);
  std::cerr.rdbuf(saved);
  const std::string text = err.str();
  EXPECT_EQ(text.find("not on the console"), std::string::npos);
  // "MM/DD hh:mm:ss <thread> INFO  - <message> [<place, at most 20>]"
  ASSERT_GT(text.size(), 15u) << text;
  // Positions 0 to 13 hold the date and time. The ten digits are checked here, and the separators
  // at 2, 5, 8 and 11 on the next line.
  for (std::size_t i : {0, 1, 3, 4, 6, 7, 9, 10, 12, 13}) EXPECT_TRUE(std::isdigit(text[i])) << text;
  EXPECT_EQ(text.substr(2, 1) + text.substr(5, 1) + text.substr(8, 1) + text.substr(11, 1), "/ ::") << text;
  const std::size_t body = text.find(" INFO  - on the console [");
  ASSERT_NE(body, std::string::npos) << text;
  // The blank after the seconds is at 14 and the thread starts at 15, so the first blank found
  // from there must be the one that opens " INFO".
  EXPECT_EQ(text.find(' ', 15), body) << "one word for the thread";
  // 25 is the length of the text searched for above, so `place` is the first character after the
  // opening bracket. The text ends in "]" and a newline, which leaves size - 2 - place characters
  // for the place itself.
  const std::size_t place = body + 25;
  ASSERT_EQ(text.substr(text.size() - 2), "]\n") << text;
  EXPECT_LE(text.size() - 2 - place, 20u) << text;
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line";
}

// A server started by hand whose clients make it refuse call after call,
// each line new: its console writes no more than a console's bytes a second,
// however many lines it is asked to write.
TEST_F(ZurProcessMainTest, TheDefaultConsoleWritesAFloodWithinAConsolesBytesASecond) {
  std::ostringstream err;
  std::streambuf* saved = std::cerr.rdbuf(err.rdbuf());
  configureDefaultLogging();
  log4cplus::Logger logger = log4cplus::Logger::getInstance("Kestrin.NvShared");
  // Makes each message longer than 300 bytes, so that 3000 of them ask for more than 900,000
  // bytes.
  const std::string host(300, 'h');
  constexpr int kLines = 3000;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kLines; ++i)
    LOG4CPLUS_INFO(logger, "OpenControl(): RemoteHost " << test::lettersFor(i) << host << " is not an IPv4 address");
  // The cast rounds down, so a flood of 2.9 s counts as 2. The bound below is then four seconds'
  // worth of bytes plus 2 * (300 + 200) = 1000.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  // Gone, with what it still owed written, before the stream is given back.
  log4cplus::Logger::getRoot().removeAppender(LOG4CPLUS_TEXT("Kestrin.NvShared.Console"));
  std::cerr.rdbuf(saved);
  const std::string text = err.str();
  EXPECT_NE(text.find("is not an IPv4 address"), std::string::npos) << "the flood is shown, thinned";
  // The second being written when the flood began, those it took, and the
  // one whose late lines the appender wrote as it went; the line that
  // spends the last bytes may pass them.
  EXPECT_LE(text.size(), static_cast<std::size_t>(kConsoleBytesPerSecond) * static_cast<std::size_t>(seconds + 2) +
                             2 * (host.size() + 200))
      << kLines << " lines in " << seconds << " s";
}

// Calls the handler directly instead of using up memory. operator new calls its handler again and
// again until memory is found or the handler throws, so a handler that just logged and returned
// would loop without end.
TEST_F(ZurProcessMainTest, RunningOutOfMemoryIsLoggedAndFailsTheAllocation) {
  test::LogCapture log;
  EXPECT_THROW(outOfMemoryHandler(), std::bad_alloc);
  EXPECT_TRUE(log.contains(log4cplus::ERROR_LOG_LEVEL, "Out of memory"));
}

}  // namespace
}  // namespace ks
