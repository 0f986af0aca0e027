/*
 * These tests check registry calls that keep each hive as a text file in .reg form, named after
 * its root, such as HKEY_CURRENT_USER.reg. The fixture points the calls at a folder of the test's
 * own. Most tests create keys, set values through handles, and then compare what a newly opened
 * handle reads back or what the file's text holds. Others start from the text: one plants a
 * hand-written hive, and one runs the formatter and parser on a tree in memory without the
 * fixture. The last test forks two writers on one hive and counts what remains once both have
 * ended.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/registry/RegHive.h"
#include "platform/registry/Registry.h"
#include "testsupport/TempDir.h"

namespace ks::win {
namespace {

namespace fs = std::filesystem;

// The length comes from the string, so embedded NULs are kept and no terminator is added. A test
// that wants one must count it in, as std::string("abc\0", 4) does.
std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Each test's hives live in a folder that does not exist yet: the first
// write creates it.
class RegistryTest : public test::TempDirTest {
 protected:
  RegistryTest() : regDir_(useRegistry()) {}

  // A missing file gives an empty string rather than a failure. A check that some text is absent
  // would therefore pass without any hive, so pair it with one that finds something.
  std::string hiveText(const char* hive = "HKEY_CURRENT_USER") const {
    std::ifstream in(regDir_ / (std::string(hive) + ".reg"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Replaces the whole file without going through the registry calls. It has to make the folder
  // itself, as no registry write has done so yet.
  void writeHive(const std::string& text, const char* hive = "HKEY_CURRENT_USER") const {
    fs::create_directories(regDir_);
    std::ofstream(regDir_ / (std::string(hive) + ".reg"), std::ios::binary) << text;
  }
  // Uses EXPECT because gtest's ASSERT macros need a function that returns void. After a failure
  // the test therefore goes on with whatever key holds, which is null unless the call set it. The
  // caller closes the handle.
  HKEY create(const std::string& path, REGSAM access = KEY_ALL_ACCESS) const {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyEx(hkeyCurrentUser(), path, access, &key), ERROR_SUCCESS) << path;
    return key;
  }

  // Parent folder of the hive files; registryDirectory() must report this same path.
  fs::path regDir_;
};

TEST_F(RegistryTest, TypedValuesSurviveTheFileInTheirRegForms) {
  // One hundred bytes, at three characters each in hex form, cannot fit one 80-column line, so
  // this value forces wrapping. The cast wraps at 256: i = 36 gives 252 and i = 37 gives 259,
  // stored as 3. The first bytes are 00,07,0e, which the text check below looks for.
  const std::string binary = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s.push_back(static_cast<char>(i * 7));
    return s;
  }();
  HKEY key = create("Software\\Vendor\\App");
  EXPECT_EQ(registryDirectory(), regDir_.string());
  // The empty name stands for the key's default value, which the file writes as @ without quotes.
  ASSERT_EQ(RegSetString(key, "", "default"), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(key, "Path", "C:\\dir\\\"quoted\" \xC3\xA9t\xC3\xA9"), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(key, "Empty", ""), ERROR_SUCCESS);
  // A line break is refused in a value's name but accepted in its data, as the next call shows.
  ASSERT_EQ(RegSetString(key, "Two\nLines", "a"), ERROR_INVALID_PARAMETER);
  ASSERT_EQ(RegSetString(key, "Multi", "line one\r\nline two"), ERROR_SUCCESS);
  // The data is four bytes including the NUL. The file shows plain "abc", and the string query
  // below also returns it without the terminator.
  ASSERT_EQ(RegSetValueEx(key, "Terminated", REG_SZ, bytes(std::string("abc\0", 4))), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, "Expand", REG_EXPAND_SZ, bytes("%HOME%\\x")), ERROR_SUCCESS);
  ASSERT_EQ(RegSetDword(key, "Count", 10), ERROR_SUCCESS);
  ASSERT_EQ(RegSetQword(key, "Big", 0x0102030405060708ull), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, "Blob", REG_BINARY, bytes(binary)), ERROR_SUCCESS);
  // A type number with no name here must still survive: the file carries it in the prefix,
  // hex(2a), with the bytes unchanged.
  ASSERT_EQ(RegSetValueEx(key, "Odd", 0x2A, bytes("xy")), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  const std::string text = hiveText();
  // The numbers show the forms: 10 becomes eight hex digits, 0000000a, and the 64-bit value is
  // listed lowest byte first, 08 to 01. The expandable string goes out as UTF-16, low byte first,
  // with a terminator: its 8 characters become 18 bytes, 25,00 for the percent sign and 00,00 at
  // the end. Reading it back below still gives the 8 bytes that were set.
  for (const char* line : {"Windows Registry Editor Version 5.00\n", "[HKEY_CURRENT_USER\\Software\\Vendor\\App]\n",
                           "@=\"default\"\n", "\"Path\"=\"C:\\\\dir\\\\\\\"quoted\\\" \xC3\xA9t\xC3\xA9\"\n",
                           "\"Count\"=dword:0000000a\n", "\"Big\"=hex(b):08,07,06,05,04,03,02,01\n",
                           "\"Expand\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,5c,00,78,00,00,00\n",
                           "\"Terminated\"=\"abc\"\n", "\"Odd\"=hex(2a):78,79\n", "\"Blob\"=hex:00,07,0e,"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  std::size_t longest = 0;
  // Measures each line without its newline; text after the last newline would not be counted.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    longest = std::max(longest, end - start);
  }
  EXPECT_LE(longest, 80u) << "long binary values wrap";

  HKEY read = nullptr;
  ASSERT_EQ(RegOpenKeyEx(hkeyCurrentUser(), "Software\\Vendor\\App", KEY_READ, &read), ERROR_SUCCESS);
  std::string s;
  DWORD d = 0;
  std::uint64_t q = 0;
  DWORD type = 0;
  std::vector<std::uint8_t> data;
  EXPECT_EQ(RegQueryString(read, "", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, "default");
  // Asked for in lower case although it was set as "Path".
  EXPECT_EQ(RegQueryString(read, "path", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, "C:\\dir\\\"quoted\" \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(RegQueryString(read, "Empty", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, "");
  EXPECT_EQ(RegQueryString(read, "Multi", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, "line one\r\nline two");
  EXPECT_EQ(RegQueryString(read, "Terminated", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, "abc");
  // The raw query returns the text as stored, with %HOME% left unexpanded.
  EXPECT_EQ(RegQueryValueEx(read, "Expand", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_EXPAND_SZ);
  EXPECT_EQ(data, bytes("%HOME%\\x"));
  EXPECT_EQ(RegQueryDword(read, "Count", &d), ERROR_SUCCESS);
  EXPECT_EQ(d, 10u);
  EXPECT_EQ(RegQueryQword(read, "Big", &q), ERROR_SUCCESS);
  EXPECT_EQ(q, 0x0102030405060708ull);
  EXPECT_EQ(RegQueryValueEx(read, "Blob", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(data, bytes(binary));
  EXPECT_EQ(RegQueryValueEx(read, "Odd", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(type, 0x2Au);
  EXPECT_EQ(data, bytes("xy"));
  // The typed readers report a value of another type as an error instead of converting it.
  EXPECT_EQ(RegQueryDword(read, "Path", &d), ERROR_UNSUPPORTED_TYPE);
  EXPECT_EQ(RegQueryString(read, "Count", &s), ERROR_UNSUPPORTED_TYPE);
  EXPECT_EQ(RegQueryValueEx(read, "Missing", &type, &data), ERROR_FILE_NOT_FOUND);
  RegCloseKey(read);
}

TEST_F(RegistryTest, NamesMatchInAnyCaseAndKeepTheirFirstCase) {
  HKEY key = create("Software\\MyApp");
  ASSERT_EQ(RegSetDword(key, "Level", 1), ERROR_SUCCESS);
  ASSERT_EQ(RegSetDword(key, "LEVEL", 2), ERROR_SUCCESS);  // the same value
  RegCloseKey(key);

  HKEY again = nullptr;
  DWORD disposition = 0;
  // Differs from the existing path only in case, so Sub must land under the first Software\MyApp
  // instead of starting a second branch.
  ASSERT_EQ(RegCreateKeyEx(hkeyCurrentUser(), "SOFTWARE\\myapp\\Sub", KEY_ALL_ACCESS, &again, &disposition),
            ERROR_SUCCESS);
  RegCloseKey(again);
  // The extra KEY_WOW64_32KEY flag must still lead to the same key and values.
  ASSERT_EQ(RegOpenKeyEx(hkeyCurrentUser(), "software\\MYAPP", KEY_READ | KEY_WOW64_32KEY, &again),
            ERROR_SUCCESS);
  DWORD d = 0;
  EXPECT_EQ(RegQueryDword(again, "level", &d), ERROR_SUCCESS);
  EXPECT_EQ(d, 2u);
  std::string name;
  // Index 0 gives the name in its first spelling with the later data, 2. The end at index 1 proves
  // that "LEVEL" added no second value.
  EXPECT_EQ(RegEnumValue(again, 0, &name), ERROR_SUCCESS);
  EXPECT_EQ(name, "Level");
  EXPECT_EQ(RegEnumValue(again, 1, &name), ERROR_NO_MORE_ITEMS);
  RegCloseKey(again);

  const std::string text = hiveText();
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\MyApp\\Sub]"), std::string::npos) << text;
  EXPECT_EQ(text.find("SOFTWARE"), std::string::npos) << text;
}

TEST_F(RegistryTest, OpenFindsOnlyWhatCreateMade) {
  // Starts as a non-null dummy so that the null check below proves the failed open cleared it.
  HKEY key = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyEx(hkeyCurrentUser(), "Software\\Nothing", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  EXPECT_FALSE(fs::exists(regDir_)) << "reading creates nothing";

  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyEx(hkeyLocalMachine(), "Software\\A\\B", KEY_ALL_ACCESS, &key, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyEx(hkeyLocalMachine(), "Software\\A\\B", KEY_ALL_ACCESS, &key, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);

  // Software\A was never created by name; it exists because creating Software\A\B made the steps
  // on the way.
  EXPECT_EQ(RegOpenKeyEx(hkeyLocalMachine(), "Software\\A", KEY_READ, &key), ERROR_SUCCESS);
  HKEY child = nullptr;
  EXPECT_EQ(RegOpenKeyEx(key, "B", KEY_READ, &child), ERROR_SUCCESS);
  RegCloseKey(child);
  RegCloseKey(key);
  // Each hive is its own file.
  EXPECT_EQ(RegOpenKeyEx(hkeyCurrentUser(), "Software\\A", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyEx(hkeyClassesRoot(), "Software\\A", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_NE(hiveText("HKEY_LOCAL_MACHINE").find("[HKEY_LOCAL_MACHINE\\Software\\A\\B]"), std::string::npos);
}

TEST_F(RegistryTest, ReadOnlyHandleRefusesEveryWrite) {
  HKEY key = create("Software\\Locked\\Child");
  ASSERT_EQ(RegSetDword(key, "v", 1), ERROR_SUCCESS);
  RegCloseKey(key);
  const std::string before = hiveText();

  HKEY ro = nullptr;
  ASSERT_EQ(RegOpenKeyEx(hkeyCurrentUser(), "Software\\Locked", KEY_READ, &ro), ERROR_SUCCESS);
  HKEY sub = nullptr;
  EXPECT_EQ(RegSetDword(ro, "v", 2), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegSetString(ro, "s", "x"), ERROR_ACCESS_DENIED);
  // Locked itself has no value "v", only its child has. The answer is still access denied rather
  // than not found, so the handle's rights are checked before the lookup.
  EXPECT_EQ(RegDeleteValue(ro, "v"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyEx(ro, "New", KEY_ALL_ACCESS, &sub), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTree(ro, "Child"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKey(ro, "Child"), ERROR_ACCESS_DENIED);
  // Opening an existing key below it is not a write.
  EXPECT_EQ(RegCreateKeyEx(ro, "Child", KEY_READ, &sub), ERROR_SUCCESS);
  RegCloseKey(sub);
  std::string name;
  EXPECT_EQ(RegEnumKey(ro, 0, &name), ERROR_SUCCESS);
  EXPECT_EQ(name, "Child");
  RegCloseKey(ro);
  EXPECT_EQ(hiveText(), before);

  // The reverse case: a handle opened for writing alone can set a value but not read it.
  HKEY wo = nullptr;
  ASSERT_EQ(RegOpenKeyEx(hkeyCurrentUser(), "Software\\Locked\\Child", KEY_WRITE, &wo), ERROR_SUCCESS);
  DWORD d = 0;
  EXPECT_EQ(RegQueryDword(wo, "v", &d), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegSetDword(wo, "v", 3), ERROR_SUCCESS);
  RegCloseKey(wo);
}

TEST_F(RegistryTest, DeletesKeysTreesAndValues) {
  HKEY a = create("Software\\T\\A");
  // The handles a and deep stay open across the deletions below, to show what a handle reports
  // once its key is gone.
  HKEY deep = create("Software\\T\\A\\B\\C");
  ASSERT_EQ(RegSetDword(deep, "x", 1), ERROR_SUCCESS);
  HKEY t = create("Software\\T");
  ASSERT_EQ(RegSetDword(t, "keep", 1), ERROR_SUCCESS);

  // A plain delete refuses a key that still has subkeys, here B; RegDeleteTree is the call that
  // removes them as well.
  EXPECT_EQ(RegDeleteKey(hkeyCurrentUser(), "Software\\T\\A"), ERROR_ACCESS_DENIED) << "has subkeys";
  EXPECT_EQ(RegDeleteKey(t, "A\\B\\C"), ERROR_SUCCESS);
  EXPECT_EQ(RegSetDword(deep, "x", 2), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteKey(t, "A\\B\\C"), ERROR_FILE_NOT_FOUND);
  // Builds the branch again so that the tree delete has more than one level to remove.
  HKEY c = create("Software\\T\\A\\B\\C");
  RegCloseKey(c);
  EXPECT_EQ(RegDeleteTree(t, "a"), ERROR_SUCCESS);
  // The handle a was opened on the top of the deleted tree, so it is dead too, although the delete
  // spelled the name "a".
  EXPECT_EQ(RegSetDword(a, "x", 1), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteTree(t, "A"), ERROR_FILE_NOT_FOUND);

  ASSERT_EQ(RegSetDword(t, "gone", 1), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValue(t, "GONE"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValue(t, "gone"), ERROR_FILE_NOT_FOUND);
  DWORD d = 0;
  EXPECT_EQ(RegQueryDword(t, "keep", &d), ERROR_SUCCESS);

  // An empty subkey clears the key's contents and keeps the key.
  HKEY inner = create("Software\\T\\Inner");
  RegCloseKey(inner);
  EXPECT_EQ(RegDeleteTree(t, ""), ERROR_SUCCESS);
  std::string name;
  EXPECT_EQ(RegEnumKey(t, 0, &name), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegEnumValue(t, 0, &name), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegDeleteTree(hkeyCurrentUser(), "Software"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKey(hkeyCurrentUser(), ""), ERROR_ACCESS_DENIED) << "a hive root stays";
  for (HKEY k : {a, deep, t}) RegCloseKey(k);
  // With Software gone, the file shrinks to its header line: the root gets no section of its own.
  EXPECT_EQ(hiveText(), "Windows Registry Editor Version 5.00\n");
}

TEST_F(RegistryTest, SubkeysEnumerateInNameOrder) {
  for (const char* n : {"b", "C", "a"}) RegCloseKey(create(std::string("Software\\E\\") + n));
  HKEY e = create("Software\\E");
  std::vector<std::string> names;
  std::string name;
  for (DWORD i = 0; RegEnumKey(e, i, &name) == ERROR_SUCCESS; ++i) names.push_back(name);
  // Order ignores case. A plain byte comparison would put "C" (0x43) before "a" (0x61).
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "C"}));
  RegCloseKey(e);
}

TEST_F(RegistryTest, HandEditedHiveReadsDespiteOddSpacingAndBadLines) {
  // Covers a byte order mark, CRLF ends, indents, blanks around the equals sign and a hex value
  // continued by a backslash. Among these stand lines that must be dropped one by one without
  // harming their neighbours: an open quote, bad digits, nine dword digits, a missing equals sign
  // and text after the closing quote. Then come a header of another hive, one with an empty path
  // step, and a last value whose continuation never arrives.
  writeHive(
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; a comment\r\n"
      "  [HKEY_CURRENT_USER\\Software\\Hand]   \r\n"
      "  \"Spaced\"   =   \"value with  spaces\"  \r\n"
      "\"Upper\"=DWORD:0000FFFF\r\n"
      "\"Short\"=dword:a\r\n"
      "@ = \"def\"\r\n"
      "\"Wrapped\"=hex:01, 02,\\\r\n"
      "     03,04\r\n"
      "\"Wide\"=hex(2):41,00,42,00,00,00\r\n"
      "\"Unterminated\"=\"oops\r\n"
      "\"BadDword\"=dword:xyz\r\n"
      "\"TooLong\"=dword:123456789\r\n"
      "\"BadHex\"=hex:01,zz\r\n"
      "garbage line without quotes\r\n"
      "\"NoEquals\" \"x\"\r\n"
      "\"Trailing\"=\"x\" junk\r\n"
      "\"Odd\\\\Name\\\"\"=\"a\\\\b\"\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Elsewhere]\r\n"
      "\"Stray\"=\"not this hive\"\r\n"
      "[HKEY_CURRENT_USER\\Software\\\\Broken]\r\n"
      "\"AlsoStray\"=\"x\"\r\n"
      "[hkey_current_user\\software\\hand\\Child]\r\n"
      "\"Cut\"=hex:01,\\\r\n");

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(hkeyCurrentUser(), "Software\\Hand", KEY_READ, &key), ERROR_SUCCESS);
  std::string s;
  DWORD d = 0;
  EXPECT_EQ(RegQueryString(key, "Spaced", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, "value with  spaces");
  EXPECT_EQ(RegQueryDword(key, "Upper", &d), ERROR_SUCCESS);
  EXPECT_EQ(d, 0xFFFFu);
  // Fewer than eight digits are accepted: "a" reads as 10.
  EXPECT_EQ(RegQueryDword(key, "Short", &d), ERROR_SUCCESS);
  EXPECT_EQ(d, 10u);
  EXPECT_EQ(RegQueryString(key, "", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, "def");
  // The bytes 41,00,42,00,00,00 are UTF-16 for "AB" and a terminator. The string query also
  // accepts this expandable type.
  EXPECT_EQ(RegQueryString(key, "Wide", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, "AB");
  EXPECT_EQ(RegQueryString(key, "Odd\\Name\"", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, "a\\b");
  DWORD type = 0;
  std::vector<std::uint8_t> data;
  EXPECT_EQ(RegQueryValueEx(key, "Wrapped", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  for (const char* skipped : {"Unterminated", "BadDword", "TooLong", "BadHex", "NoEquals", "Trailing"}) {
    EXPECT_EQ(RegQueryValueEx(key, skipped, &type, &data), ERROR_FILE_NOT_FOUND) << skipped;
  }
  HKEY child = nullptr;
  EXPECT_EQ(RegOpenKeyEx(key, "Child", KEY_READ, &child), ERROR_SUCCESS);
  // The header above it was all in lower case and still matched, so Child exists; only the value
  // cut off after its backslash is missing.
  EXPECT_EQ(RegQueryValueEx(child, "Cut", &type, &data), ERROR_FILE_NOT_FOUND);
  RegCloseKey(child);
  HKEY other = nullptr;
  EXPECT_EQ(RegOpenKeyEx(hkeyCurrentUser(), "Software\\Elsewhere", KEY_READ, &other), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);

  // A write keeps every value that was understood.
  HKEY w = create("Software\\Hand");
  ASSERT_EQ(RegSetDword(w, "Added", 1), ERROR_SUCCESS);
  RegCloseKey(w);
  ASSERT_EQ(RegOpenKeyEx(hkeyCurrentUser(), "Software\\Hand", KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryString(key, "Spaced", &s), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryDword(key, "Upper", &d), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(RegistryTest, UnreadableHiveReadsEmptyAndIsNotReplaced) {
  // A folder where the hive should be cannot be read whoever runs the test.
  fs::create_directories(regDir_ / "HKEY_CURRENT_USER.reg" / "inside");
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyEx(hkeyCurrentUser(), "Software", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  // Which error comes back is left open; what matters is that the create fails, since going ahead
  // would put a new hive in place of one that could not be read.
  EXPECT_NE(RegCreateKeyEx(hkeyCurrentUser(), "Software", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  EXPECT_EQ(key, nullptr);
  EXPECT_TRUE(fs::exists(regDir_ / "HKEY_CURRENT_USER.reg" / "inside"));
}

TEST(RegHiveText, FormatThenParseGivesTheSameTree) {
  RegHiveNode root;
  // The brackets in the name test where a header ends: stopping at the first ] would cut the key
  // down to "K".
  RegHiveNode& k = root.ensureChild("Software").ensureChild("K]ey [x]");
  k.values.push_back({"", REG_SZ, bytes("\"\\")});
  // A value really named "@" must stay distinct from the default value, whose name is empty.
  k.values.push_back({"@", REG_SZ, bytes("at")});
  // The NUL sits in the middle of a string, so all three bytes have to come back, not just those
  // before it.
  k.values.push_back({"w", REG_SZ, bytes(std::string("a\0b", 3))});
  k.values.push_back({"bin", REG_BINARY, {}});
  // A key without values or subkeys must still be written, or it would vanish on the way through
  // the text.
  root.ensureChild("Empty");
  const std::string text = formatRegHive(root, "HKEY_CLASSES_ROOT");
  std::unique_ptr<RegHiveNode> back = parseRegHive(text, "HKEY_CLASSES_ROOT");
  // Formatting the parsed tree again and comparing texts covers the whole tree at once; the checks
  // below then look at single values.
  EXPECT_EQ(formatRegHive(*back, "HKEY_CLASSES_ROOT"), text);
  RegHiveNode* key = back->find({"software", "k]ey [X]"});
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(key->values.size(), 4u);
  EXPECT_EQ(key->values[0].name, "");
  EXPECT_EQ(key->values[0].data, bytes("\"\\"));
  EXPECT_EQ(key->values[1].name, "@");
  EXPECT_EQ(key->values[2].data, bytes(std::string("a\0b", 3)));
  EXPECT_EQ(key->values[3].type, REG_BINARY);
  EXPECT_NE(back->findChild("empty"), nullptr);
}

// Each child writes its own values into one key of one hive while the other
// does the same; with read-modify-write under the lock none may be lost.
TEST_F(RegistryTest, TwoProcessesWritingOneHiveAtOnceLoseNothing) {
  constexpr int kValues = 150;
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must leave through _exit: returning would run the rest of the test, and the
    // fixture's cleanup, a second time in the copied process. gtest failures recorded here would
    // not reach the parent, so the child counts errors and reports them in its exit code.
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kValues; ++i) {
        HKEY key = nullptr;
        // Opening and closing the key for each value gives the two writers many chances to
        // interleave.
        if (RegCreateKeyEx(hkeyCurrentUser(), "Software\\Race", KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
          ++failures;
          continue;
        }
        const std::string name = "p" + std::to_string(p) + "-" + std::to_string(i);
        // With i below 150, p * 1000 keeps the writers' numbers apart: p1-7 holds 1007. A value
        // stored under the wrong name would show up in the count below.
        if (RegSetDword(key, name, static_cast<DWORD>(p * 1000 + i)) != ERROR_SUCCESS) ++failures;
        RegCloseKey(key);
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  // Both writers must have ended before the hive is read, or values still on their way would count
  // as lost.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(hkeyCurrentUser(), "Software\\Race", KEY_READ, &key), ERROR_SUCCESS);
  int found = 0;
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < kValues; ++i) {
      DWORD d = 0;
      // Counts a value only if its data is right too, so a full score is 300.
      if (RegQueryDword(key, "p" + std::to_string(p) + "-" + std::to_string(i), &d) == ERROR_SUCCESS &&
          d == static_cast<DWORD>(p * 1000 + i)) {
        ++found;
      }
    }
  }
  RegCloseKey(key);
  EXPECT_EQ(found, 2 * kValues);
  // The file is exactly what a fresh format of its parse gives: nothing half-written.
  const std::string text = hiveText();
  EXPECT_EQ(formatRegHive(*parseRegHive(text, "HKEY_CURRENT_USER"), "HKEY_CURRENT_USER"), text);
  // rfind with position 0 tests only the start of the name, so this looks for leftover files
  // beginning with ".HKEY".
  for (const auto& entry : fs::directory_iterator(regDir_)) {
    EXPECT_EQ(entry.path().filename().string().rfind(".HKEY", 0), std::string::npos) << "temporary left behind";
  }
}

}  // namespace
}  // namespace ks::win
