// Where a setting comes from: the user's own file (outside everything a
// build or an install writes) over the defaults beside the program, the
// registry over both, the environment over all; each file read once and
// again only when it changed; and a user's file that others may read is
// said once.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "kscore/settings/Settings.h"
#include "platform/registry/Registry.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

namespace ks {
namespace {

// A setting the shipped defaults hold ("admin"), under an environment name
// of the test's own, so the test's surroundings cannot set it.
constexpr Setting kUser{"RecorderUser", "ZUR_SETTINGS_TEST_USER"};

class SettingsLayers : public test::TempDirTest {
 protected:
  void SetUp() override {
    useRegistry();
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) oldConfig_ = old;
    ::setenv("XDG_CONFIG_HOME", path("config").c_str(), 1);
    ::unsetenv(kUser.environment);
  }
  void TearDown() override {
    ::unsetenv(kUser.environment);
    if (oldConfig_)
      ::setenv("XDG_CONFIG_HOME", oldConfig_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
  }

  // The user's file with `content`, private unless `mode` says otherwise.
  void writeUserFile(const std::string& content, mode_t mode = 0600, const std::string& config = "config") {
    std::filesystem::create_directories(path(config + "/vantorel"));
    put(config + "/vantorel/settings.ini", content);
    ::chmod(path(config + "/vantorel/settings.ini").c_str(), mode);
  }

  std::optional<std::string> oldConfig_;
};

TEST_F(SettingsLayers, TheUsersFileOverridesTheDefaultsAndTheRegistryAndEnvironmentOverrideIt) {
  EXPECT_EQ(Settings::userFile(), path("config/vantorel/settings.ini"));
  EXPECT_EQ(Settings::value(kUser), "admin") << "the defaults beside the test program";

  writeUserFile("# my recorder\n; its login\nRecorderUser = alice \nRecorderPassword=s3cret\n");
  EXPECT_EQ(Settings::value(kUser), "alice");
  // What the user's file does not name still comes from the defaults.
  EXPECT_EQ(Settings::value({"EchoTestUser", "ZUR_SETTINGS_TEST_ECHO"}), "QpzwKfyk");

  win::HKEY key = nullptr;
  ASSERT_EQ(win::RegCreateKeyEx(win::hkeyCurrentUser(), "Software\\Vantorel\\ZUR\\Settings", win::KEY_WRITE, &key),
            win::ERROR_SUCCESS);
  win::RegSetString(key, "RecorderUser", "bob");
  win::RegCloseKey(key);
  EXPECT_EQ(Settings::value(kUser), "bob");

  ::setenv(kUser.environment, "carol", 1);
  EXPECT_EQ(Settings::value(kUser), "carol");
}

TEST_F(SettingsLayers, AUsersFileOthersCanReadIsReadAndSaidOnce) {
  test::LogCapture logs;
  writeUserFile("RecorderUser=alice\n", 0644);
  EXPECT_EQ(Settings::value(kUser), "alice");
  EXPECT_EQ(Settings::value(kUser), "alice");
  EXPECT_EQ(logs.count(test::kWarn, "settings file " + path("config/vantorel/settings.ini") +
                                        " can be read or changed by other users; make it private: chmod 600"),
            1);

  // A private file is read without a word.
  ::setenv("XDG_CONFIG_HOME", path("private").c_str(), 1);
  writeUserFile("RecorderUser=dave\n", 0600, "private");
  logs.clear();
  EXPECT_EQ(Settings::value(kUser), "dave");
  EXPECT_EQ(logs.count(test::kWarn, "settings file"), 0);
}

// A misspelt name would leave its setting at the default without a word
// (the shipped password sent and refused): each name the defaults file
// neither sets nor leaves commented out is said once, with its line.
TEST_F(SettingsLayers, ANameNoProgramReadsInTheUsersFileIsSaidOnceWithItsLine) {
  test::LogCapture logs;
  writeUserFile("# my recorder\nRecorderUser=alice\nRecorderPasword=s3cret\nKeepAliveMs=9000\n\n NoSuch = 1\n");
  EXPECT_EQ(Settings::value(kUser), "alice");
  EXPECT_EQ(Settings::value(kUser), "alice");
  const std::string file = path("config/vantorel/settings.ini");
  EXPECT_EQ(logs.count(test::kWarn, "unknown setting RecorderPasword (" + file + ":3) is ignored"), 1);
  EXPECT_EQ(logs.count(test::kWarn, "unknown setting NoSuch (" + file + ":6) is ignored"), 1);
  EXPECT_EQ(logs.count(test::kWarn, "unknown setting"), 2);
}

// Reads of the settings files and of the registry's hive so far.
std::uint64_t readsSoFar() { return Settings::filesRead() + win::hiveFileReads(); }

// Reads `setting` until a read reads no file: a file changed within a tick
// of the file system's clock is read at every look until the change is old
// enough to tell from a later one. Its value then.
std::optional<std::string> settled(const Setting& setting) {
  for (int i = 0; i < 10000; ++i) {
    const std::uint64_t before = readsSoFar();
    std::optional<std::string> v = Settings::value(setting);
    if (readsSoFar() == before) return v;
    ::usleep(1000);
  }
  ADD_FAILURE() << "the settings files were read at every look";
  return std::nullopt;
}

// A call a client makes reads settings; were they read from their files
// each time, the files would cost more than the call. Each file is read
// once, and again when it changed: the user's file, the registry's hive
// (written by this process, or replaced behind its back as another process
// writes it), the user's file moved to another folder.
TEST_F(SettingsLayers, ASettingsFileIsReadOnceAndAgainOnlyWhenItChanges) {
  writeUserFile("RecorderUser=alice\n");
  EXPECT_EQ(settled(kUser), "alice");
  const std::uint64_t reads = readsSoFar();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Settings::value(kUser), "alice");
  EXPECT_EQ(readsSoFar(), reads) << "an unchanged file was read again";

  writeUserFile("RecorderUser=carol\n");
  EXPECT_EQ(Settings::value(kUser), "carol") << "the file changed in place, to the same size";
  EXPECT_EQ(settled(kUser), "carol");

  win::HKEY key = nullptr;
  ASSERT_EQ(win::RegCreateKeyEx(win::hkeyCurrentUser(), "Software\\Vantorel\\ZUR\\Settings", win::KEY_WRITE, &key),
            win::ERROR_SUCCESS);
  win::RegSetString(key, "RecorderUser", "bob");
  win::RegCloseKey(key);
  EXPECT_EQ(Settings::value(kUser), "bob") << "this process's change of the registry";
  EXPECT_EQ(settled(kUser), "bob");

  // Another process writes the hive as the registry does: a new file
  // renamed over the old one.
  const std::string hive = win::hiveFile(win::hkeyCurrentUser());
  std::string text = get("registry/" + std::filesystem::path(hive).filename().string());
  const auto at = text.find("\"bob\"");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 5, "\"eve\"");
  put("hive.new", text);
  ASSERT_EQ(::rename(path("hive.new").c_str(), hive.c_str()), 0);
  EXPECT_EQ(Settings::value(kUser), "eve") << "the hive replaced by another process";
  EXPECT_EQ(settled(kUser), "eve");
  const std::uint64_t settledReads = readsSoFar();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Settings::value(kUser), "eve");
  EXPECT_EQ(readsSoFar(), settledReads);

  win::RegDeleteTree(win::hkeyCurrentUser(), "Software\\Vantorel");
  EXPECT_EQ(Settings::value(kUser), "carol");
  ::setenv("XDG_CONFIG_HOME", path("elsewhere").c_str(), 1);
  EXPECT_EQ(Settings::value(kUser), "admin") << "the user's folder moved";
}

// A value that cannot be used is said once a process, in the words of what
// the setting counts, and the fallback holds.
TEST_F(SettingsLayers, ACountThatIsNoneIsSaidOnceInTheWordsOfItsUnit) {
  constexpr Setting kCount{"SettingsTestCount", "ZUR_SETTINGS_TEST_COUNT"};
  test::LogCapture logs;
  const struct {
    const char* value;
    const char* unit;
    std::int64_t least;
    std::int64_t got;
    const char* said;
  } cases[] = {
      {"12", "characters", 1, 12, nullptr},
      {"0", "characters", 1, 40, "setting SettingsTestCount: 0 is not a number of characters of 1 or more; 40 is used"},
      {"0", nullptr, 0, 0, nullptr},
      {"-1", nullptr, 0, 40, "setting SettingsTestCount: -1 is not a count; 40 is used"},
      {"9x", "events", 0, 40, "setting SettingsTestCount: 9x is not a number of events; 40 is used"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ::setenv(kCount.environment, c.value, 1);
    logs.clear();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Settings::count(kCount, 40, c.unit, c.least), c.got);
    EXPECT_EQ(logs.count(test::kWarn, "setting SettingsTestCount"), c.said ? 1 : 0);
    if (c.said) EXPECT_EQ(logs.count(test::kWarn, c.said), 1);
  }
  ::setenv(kCount.environment, "soon", 1);
  logs.clear();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Settings::milliseconds(kCount), std::nullopt);
  EXPECT_EQ(logs.count(test::kWarn, "setting SettingsTestCount: soon is not a count of milliseconds; it is taken as "
                                    "unset"),
            1);
  EXPECT_EQ(logs.count(test::kWarn, "setting SettingsTestCount"), 1);
  ::unsetenv(kCount.environment);
}

}  // namespace
}  // namespace ks
