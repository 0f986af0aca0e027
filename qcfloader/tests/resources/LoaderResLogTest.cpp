// Resource and log tags run by the interpreter.
#include <gtest/gtest.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/registry/Registry.h"
#include "qcfloader/resources/ResManager.h"
#include "qcfloader/tests/LoaderTestSupport.h"

namespace ks {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends and the byte order mark as they are on disk. A file that cannot be
// opened reads as an empty string, so the comparisons below fail rather than crash.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives each test its own directory and keeps the emulated registry inside it, so nothing is read
// from or left in the user's own settings.
class LoaderResLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep runs side by side out of each other's files.
    dir_ = fs::temp_directory_path() / ("ks-reslog-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    ::setenv("ZUR_REGISTRY_DIR", (dir_ / "registry").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ZUR_REGISTRY_DIR");
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

// The registry value Cht picks the language of the script's texts. The texts and locale live in
// the process-wide manager, so they are still there after each loader has ended.
TEST_F(LoaderResLog, ScriptTextsFollowTheLocaleKeptInTheRegistryAndSurviveALanguageFile) {
  win::HKEY key = nullptr;
  ASSERT_EQ(win::RegCreateKeyEx(win::hkeyCurrentUser(), "Software\\Vantorel\\ZUR\\LocalConsole", win::KEY_WRITE, &key),
            0);
  ASSERT_EQ(win::RegSetString(key, "ActiveLocale", "Cht"), 0);
  win::RegCloseKey(key);
  const std::string file = (dir_ / "cht.lang").string();
  std::string seen;
  ltest::runInLoader([&](QcfLoaderCtrl& ctrl) {
    ltest::exec(ctrl,
                "<ResGroup Prefix='Script.'>"
                "<ResText Rid='Hello' En='Hello' Cht='\xe4\xbd\xa0\xe5\xa5\xbd'/>"
                "<ResText Rid='Sum' En='a=b'/><Translate Cht='x=y &amp; z'/>"
                "</ResGroup>"
                "<SetActiveLocale LoadPersistKey='Software\\Vantorel\\ZUR\\LocalConsole'/>"
                "<Property Name='greeting' Value='${res.Script.Hello}'/>");
    // Read inside the callback, since ctrl is handed out only for its duration.
    seen = ltest::prop(ctrl, "greeting");
    ltest::exec(ctrl, "<ExportLanguage Lang='Cht' FileName='" + file + "'/>");
  });
  EXPECT_EQ(seen, "\xe4\xbd\xa0\xe5\xa5\xbd");
  // Translate has no Rid and so lands on Sum, the last text defined. The value holds an equals
  // sign, which the language file must not mistake for its separator.
  EXPECT_EQ(resManager().textByRid("Script.Sum"), "x=y & z");
  // Change the texts, import the file back, and the exported ones return.
  ltest::runInLoader([&](QcfLoaderCtrl& ctrl) {
    // Outside the group the rid needs its full name. The import has to overwrite "changed", which
    // proves the text came from the file.
    ltest::exec(ctrl, "<ResText Rid='Script.Sum' En='a=b' Cht='changed'/>"
                      "<ImportLanguage Lang='Cht' FileName='" + file + "'/>");
  });
  EXPECT_EQ(resManager().textByRid("Script.Sum"), "x=y & z");
  EXPECT_EQ(readFile(file).substr(0, 3), "\xef\xbb\xbf");
}

// Three appenders share one logger. The logger's level 20000 drops the debug line for all of them,
// and the threshold 30000 on the plain appender drops the info line there only.
TEST_F(LoaderResLog, ScriptLogConfigurationRoutesLaterLinesWhereItSaid) {
  const std::string plain = (dir_ / "plain.log").string();
  const std::string rolling = (dir_ / "roll.log").string();
  const std::string xml = (dir_ / "log.xml").string();
  ltest::runInLoader([&](QcfLoaderCtrl& ctrl) {
    ltest::exec(ctrl,
                "<CreateLogFileAppender Appender='plain' FileName='" + plain + "'/>"
                "<CreateLogRollingFileAppender Appender='roll' FileName='" + rolling +
                    "' Size='10000000' Count='10'/>"
                "<OpenXmlFileAppender Appender='xml' FileName='" + xml + "' Append='N'/>"
                "<ConfigureLogAppender Appender='plain' Pattern='%-5p %c %m%n' Threshold='30000'>"
                "<Logger Logger='Test.Script'/></ConfigureLogAppender>"
                "<ConfigureLogAppender Appender='roll' Pattern='%m%n'><Logger Logger='Test.Script'/>"
                "</ConfigureLogAppender>"
                "<ConfigureLogAppender Appender='xml'><Logger Logger='Test.Script'/></ConfigureLogAppender>"
                "<ConfigureLogger Logger='Test.Script' Level='20000'/>");
  });
  log4cplus::Logger logger = log4cplus::Logger::getInstance("Test.Script");
  LOG4CPLUS_DEBUG(logger, "not at this level");
  LOG4CPLUS_INFO(logger, "info line");
  LOG4CPLUS_WARN(logger, "warn line");
  // Loggers are shared across the process, so the appenders are detached before their files are
  // compared and the directory is removed.
  logger.removeAllAppenders();
  // The pattern pads the level to five characters, and with the space after it WARN is followed by
  // two.
  EXPECT_EQ(readFile(plain), "WARN  Test.Script warn line\n");
  EXPECT_EQ(readFile(rolling), "info line\nwarn line\n");
  const std::string records = readFile(xml);
  EXPECT_NE(records.find("U='Script'"), std::string::npos) << records;  // the name after its last dot
  EXPECT_NE(records.find("L='200'"), std::string::npos) << records;
  EXPECT_NE(records.find("~Bwarn line~X"), std::string::npos) << records;
  EXPECT_EQ(records.find("not at this level"), std::string::npos);
}

}  // namespace
}  // namespace ks
