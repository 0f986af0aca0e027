/*
 * Checks registry access through RegKey and the date format that LocalConsoleSettings loads from
 * it. The fixture's cases write values through one key object and read them back through the same
 * object, a fresh one or the settings loader, counting the warnings that wrong types cause. Raw
 * win:: calls step in where a case needs an explicit value type or must see that a key is gone.
 * The last test uses no registry fixture: it builds settings from a code and formats fixed times.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "nvrshared/LocalConsoleSettings.h"
#include "nvrshared/RegKey.h"
#include "platform/registry/Registry.h"
#include "platform/time/FileTime.h"
#include "testsupport/LogCapture.h"
#include "testsupport/PinnedZone.h"
#include "testsupport/TempDir.h"

namespace ks {
namespace {

using test::kWarn;
constexpr char kWarning[] = "Invalid data in registry";

class RegKeyTest : public test::TempDirTest {
 protected:
  // Runs before each case, so the first openRegKey() already meets the registry chosen here.
  void SetUp() override { useRegistry(); }
};

TEST_F(RegKeyTest, ValuesComeBackAsTheyWereWritten) {
  auto key = openRegKey("HKEY_CURRENT_USER", "Software\\Test");
  key->setString("s", "caf\xC3\xA9 \xE6\x97\xA5");
  // The length 5 makes the string really hold the NUL; built from the bare literal it would stop
  // at "ab" and the check below would prove nothing.
  key->setString("cut", std::string("ab\0cd", 5));
  key->setInt("i", -7);
  key->setInt64("l", -9000000000LL);
  EXPECT_EQ(key->getString("s"), "caf\xC3\xA9 \xE6\x97\xA5");
  EXPECT_EQ(key->getString("cut"), "ab") << "a text ends at its first NUL";
  EXPECT_EQ(key->getInt("i"), -7);
  EXPECT_EQ(key->getInt64("l"), -9000000000LL);
  std::int32_t v = 1;
  EXPECT_TRUE(key->queryInt("i", v));
  EXPECT_EQ(v, -7);

  // Another key object on the same path sees the same values.
  EXPECT_EQ(openRegKey("HKEY_CURRENT_USER", "software\\TEST")->getInt("i"), -7);
}

TEST_F(RegKeyTest, MissingValuesAreQuietAndWrongTypesWarnOnce) {
  auto key = openRegKey("HKEY_CURRENT_USER", "Software\\Test");
  key->setInt("dword", 5);
  key->setString("text", "x");
  // Capturing starts after the writes, so the counts below cover the reads alone.
  test::LogCapture log;
  EXPECT_EQ(key->getInt("missing"), 0);
  EXPECT_EQ(key->getString("missing"), "");
  // 42 is neither 0 nor a stored value, so it shows that a failed queryInt() leaves its output
  // untouched, where getInt() gives 0.
  std::int32_t v = 42;
  EXPECT_FALSE(key->queryInt("missing", v));
  EXPECT_EQ(v, 42);
  EXPECT_EQ(log.count(kWarn, kWarning), 0);

  EXPECT_EQ(key->getString("dword"), "");
  EXPECT_EQ(key->getInt("text"), 0);
  EXPECT_EQ(key->getInt64("dword"), 0);
  // One warning for each of the three mismatched reads above; the missing names added none.
  EXPECT_EQ(log.count(kWarn, kWarning), 3);
  EXPECT_FALSE(key->queryInt("text", v));
  EXPECT_EQ(v, 42);
  EXPECT_EQ(log.count(kWarn, kWarning), 3) << "queryInt reports through its result only";
}

TEST_F(RegKeyTest, RootsAreChosenByTheirExactNames) {
  openRegKey("HKEY_LOCAL_MACHINE", "Software\\Root")->setInt("v", 1);
  // In lower case this isn't the exact name of the machine root, so the 2 lands under the user's
  // root and the 1 above stays.
  openRegKey("hkey_local_machine", "Software\\Root")->setInt("v", 2);
  openRegKey("HKEY_CURRENT_USER", "Software\\Root")->setString("e", "%HOME%\\x");
  EXPECT_EQ(openRegKey("HKEY_LOCAL_MACHINE", "Software\\Root")->getInt("v"), 1);
  EXPECT_EQ(openRegKey("HKEY_CURRENT_USER", "Software\\Root")->getInt("v"), 2) << "other names mean the user's";
  // The layer keeps no other users' hives: such a key stays closed and reads
  // nothing, not what the object had open before.
  auto reopened = openRegKey("HKEY_CURRENT_USER", "Software\\Root");
  reopened->open("HKEY_USERS", "Software\\Root");
  EXPECT_EQ(reopened->getInt("v"), 0);
  EXPECT_FALSE(reopened->deleteKey("x"));

  // An expandable string is returned as stored.
  win::HKEY raw = nullptr;
  // The raw call lets the test store the type REG_EXPAND_SZ explicitly; 0 means success for these
  // calls.
  ASSERT_EQ(win::RegCreateKeyEx(win::hkeyCurrentUser(), "Software\\Root", win::KEY_ALL_ACCESS, &raw), 0);
  const std::string t = "%HOME%\\y";
  ASSERT_EQ(win::RegSetValueEx(raw, "x", win::REG_EXPAND_SZ, {t.begin(), t.end()}), 0);
  win::RegCloseKey(raw);
  EXPECT_EQ(openRegKey("HKEY_CURRENT_USER", "Software\\Root")->getString("x"), t);
}

TEST_F(RegKeyTest, KeysWithChildrenGoOnlyAsATree) {
  auto key = openRegKey("HKEY_CURRENT_USER", "Software");
  openRegKey("HKEY_CURRENT_USER", "Software\\Tree\\a\\b")->setInt("v", 1);
  openRegKey("HKEY_CURRENT_USER", "Software\\Tree\\c")->setInt("v", 1);
  // Tree still has the children a and c, so the plain delete refuses and leaves the whole branch
  // for deleteKeyTree().
  EXPECT_FALSE(key->deleteKey("Tree"));
  EXPECT_TRUE(key->deleteKeyTree("Tree"));
  EXPECT_FALSE(key->deleteKeyTree("Tree")) << "nothing left to delete";
  win::HKEY gone = nullptr;
  EXPECT_NE(win::RegOpenKeyEx(win::hkeyCurrentUser(), "Software\\Tree", win::KEY_READ, &gone), 0);
  openRegKey("HKEY_CURRENT_USER", "Software\\Leaf");
  EXPECT_TRUE(key->deleteKey("Leaf"));
}

TEST_F(RegKeyTest, AKeyReadsWhatAnotherProcessWrote) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child writes, then leaves through _exit(), which runs no destructors or exit handlers:
    // the fixture it shares by fork() is torn down by the parent alone.
    auto key = openRegKey("HKEY_CURRENT_USER", "Software\\Vantorel\\ZUR\\LocalConsole");
    key->setString("DateFormat", "dmy_r");
    key->setInt("DisableDeinterlace", 1);
    ::_exit(0);
  }
  // Waiting first means that the child has finished writing before the parent reads; a crash or a
  // non-zero exit stops the test here.
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto key = openRegKey("HKEY_CURRENT_USER", "Software\\Vantorel\\ZUR\\LocalConsole");
  EXPECT_EQ(key->getString("DateFormat"), "dmy_r");
  std::int32_t disable = 0;
  EXPECT_TRUE(key->queryInt("DisableDeinterlace", disable));
  EXPECT_EQ(disable, 1);
  EXPECT_EQ(LocalConsoleSettings::load().dateFormat(), 6);
}

TEST_F(RegKeyTest, TheDateFormatIsTakenOnlyFromItsExactNames) {
  const struct {
    const char* text;
    int code;
  } cases[] = {{"mdy", 2}, {"dmy", 3}, {"ymd_r", 4}, {"mdy_r", 5}, {"dmy_r", 6},
               {"", 1},    {"DMY", 1}, {"dmy ", 1},  {"ymd", 1}};
  // Each pass overwrites the same value and loads the settings afresh. Other case, a trailing
  // space or an unlisted name gives code 1, as the empty text does.
  auto key = openRegKey("HKEY_CURRENT_USER", "Software\\Vantorel\\ZUR\\LocalConsole");
  for (const auto& c : cases) {
    key->setString("DateFormat", c.text);
    EXPECT_EQ(LocalConsoleSettings::load().dateFormat(), c.code) << c.text;
  }
  test::LogCapture log;
  // A number under this name isn't taken as a code: 3 would be "dmy", yet the result is 1, with
  // one warning.
  key->setInt("DateFormat", 3);
  EXPECT_EQ(LocalConsoleSettings::load().dateFormat(), 1);
  EXPECT_EQ(log.count(kWarn, kWarning), 1);
}

TEST(LocalConsoleSettings, TimeStampsFollowTheDateFormat) {
  test::PinnedZone utc("UTC");
  // The third field is the day of the week, which the conversion ignores; the 9 after it is the
  // day of the month.
  win::SYSTEMTIME st{2016, 3, 0, 9, 7, 5, 4, 42};
  std::uint64_t t = 0;
  ASSERT_TRUE(win::SystemTimeToFileTime(st, &t));
  // Only the hour and the milliseconds change, for a time that must show hour 00 rather than 12
  // and pad 7 ms to ".007".
  st.wHour = 0;
  st.wMilliseconds = 7;
  std::uint64_t midnight = 0;
  ASSERT_TRUE(win::SystemTimeToFileTime(st, &midnight));
  const struct {
    int code;
    const char* plain;
    const char* ms;
  } cases[] = {
      {1, "2016-03-09 07:05:04", "2016-03-09 07:05:04.042"},
      {2, "03/09/2016 07:05:04", "03/09/2016 07:05:04.042"},
      {3, "09/03/2016 07:05:04", "09/03/2016 07:05:04.042"},
      {4, "07:05:04 2016-03-09", "07:05:04.042 2016-03-09"},
      {5, "07:05:04 03/09/2016", "07:05:04.042 03/09/2016"},
      {6, "07:05:04 09/03/2016", "07:05:04.042 09/03/2016"},
  };
  for (const auto& c : cases) {
    LocalConsoleSettings s(c.code);
    EXPECT_EQ(s.formatDateTime(t), c.plain);
    EXPECT_EQ(s.formatDateTimeMs(t), c.ms);
  }
  EXPECT_EQ(LocalConsoleSettings(1).formatDateTimeMs(midnight), "2016-03-09 00:05:04.007");
  // Zero is the start of the FILETIME count and is formatted like other times, not as an empty
  // text.
  EXPECT_EQ(LocalConsoleSettings(1).formatDateTime(0), "1601-01-01 00:00:00");
}

}  // namespace
}  // namespace ks
