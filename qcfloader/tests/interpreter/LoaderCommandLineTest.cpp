/*
 * Checks what the loader does with its command line, with properties read from the registry, with
 * objects that are to be deleted later, and with a connection that drops what it is sent. The
 * command line tests go through parseArgs, which places the arguments where the loader reads them,
 * runs the parser in a fresh loader and hands back the text of the assertion raised. Arguments are
 * worked through from left to right, so the order of -d, -p and -m decides what a script or macro
 * sees. One test runs the primary apartment itself, to see a failure become an exit code.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "kscore/conversation/ConversationRecorder.h"
#include "kscore/execution/Apartment.h"
#include "platform/registry/Registry.h"
#include "qcfloader/services/ObjectManager.h"
#include "qcfloader/socket/Ldr_DummyConnection.h"
#include "qcfloader/tests/LoaderTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Raised.h"
#include "testsupport/TempDir.h"

namespace ks {
namespace {

using ltest::exec;
using ltest::prop;
using test::raisedText;

// Runs ParseProcessCmdLine over `args` in a fresh loader; `check` sees the loader afterwards.
int parseArgs(const ltest::Strings& args, std::string* raised,
              const std::function<void(QcfLoaderCtrl&)>& check = {}) {
  // testArgs() is shared between the tests, so the arguments are set before the loader runs and
  // cleared afterwards; left in place they would be seen by the next test that uses it.
  ltest::testArgs().arguments = args;
  const int result = ltest::runInLoader([&](QcfLoaderCtrl& c) {
    // Gives -m M something to run. ${debug} is replaced when the macro is invoked, not when it is
    // defined, so the event shows the value that -d has given by then.
    exec(c, R"(<DefineMacro Macro="M"><IndicateApartmentLifecycle Event="m-${debug}"/></DefineMacro>)");
    *raised = raisedText([&] { c.ParseProcessCmdLine(newParseProcessCmdLineRec()); });
    // Called inside runInLoader, while the loader still exists; `check` must not keep the
    // reference for later use.
    if (check) check(c);
  });
  ltest::testArgs().arguments.clear();
  return result;
}

TEST(CommandLine, HandlesItsArgumentsInOrder) {
  test::LogCapture logs;
  ltest::LifecycleLog events;
  std::string raised;
  // Only the first "=" splits a definition: "a=b=c" gives `a` the value "b=c". A name with no "="
  // gets "Y", and the later debug=again does not change it. The unknown -x takes no parameter with
  // it, so the -m that follows is still read as an option.
  EXPECT_EQ(parseArgs({"-d", "debug", "-d", "a=b=c", "-d", "=x", "-d", "debug=again", "-x", "-m", "M",
                       "-d", "dbPassword=hush"},
                      &raised,
                      [](QcfLoaderCtrl& c) {
                        EXPECT_EQ(prop(c, "debug"), "Y");
                        EXPECT_EQ(prop(c, "a"), "b=c");
                        EXPECT_EQ(prop(c, ""), "x");
                        EXPECT_EQ(prop(c, "dbPassword"), "hush");
                      }),
            0);
  EXPECT_EQ(raised, "(nothing raised)");
  // The macro ran after the definitions before it.
  EXPECT_EQ(events.of("T/m-"), ltest::Strings{"T/m-Y"});
  EXPECT_TRUE(logs.contains(log4cplus::WARN_LOG_LEVEL, "Unknown argument: -x"));
  EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "QcfMain_main_arg(): executing macro: M"));
  EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "QcfMain_main_arg(): defining property: a=b=c"));
  // Only the logged text is masked; the property itself holds the real value, as checked above.
  EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "QcfMain_main_arg(): defining property: dbPassword=***"));
  EXPECT_FALSE(logs.contains(log4cplus::INFO_LOG_LEVEL, "hush"));
}

TEST(CommandLine, ScriptsRunInTheOrderGivenWithPropertiesDefinedBeforeThem) {
  // When the script is read, `early` is defined and `late` is not. The token of `late` therefore
  // stays as written in the value of `seen`, and the definition that follows does not fill it in.
  ltest::TempFile script(R"(<Conversation><Property Name="seen" Value="${early}/${late}"/></Conversation>)");
  std::string raised;
  EXPECT_EQ(parseArgs({"-d", "early=1", "-p", script.path(), "-d", "late=2"}, &raised,
                      [](QcfLoaderCtrl& c) { EXPECT_EQ(prop(c, "seen"), "1/${late}"); }),
            0);
  EXPECT_EQ(raised, "(nothing raised)");
}

// A definition after the script that defines the property changes nothing,
// and the user who meant it to is told at WARN, once a property, with the
// order that works; a secret's values stay unsaid.
TEST(CommandLine, ADefinitionAfterTheScriptThatDefinedItIsSaidToChangeNothing) {
  ltest::TempFile script(R"(<Conversation><Property Name="port" Value="3557"/><Property Name="host" Value="h"/>
                            <Property Name="linkPassword" Value="hush"/></Conversation>)");
  test::LogCapture logs;
  std::string raised;
  // `host` is defined before the script and `port` by the script. Both later values of `port` are
  // refused, but only 3599, the first of them, is reported. The second host=h repeats the value in
  // force and gives no warning, so `port` and `linkPassword` make up the two warnings expected.
  EXPECT_EQ(parseArgs({"-d", "host=h", "-p", script.path(), "-d", "port=3599", "-d", "port=3600", "-d", "host=h",
                       "-d", "linkPassword=other"},
                      &raised, [](QcfLoaderCtrl& c) { EXPECT_EQ(prop(c, "port"), "3557"); }),
            0);
  EXPECT_EQ(raised, "(nothing raised)");
  const std::string hint = " (a property keeps its first value: give -d before the -p of the script it is for)";
  EXPECT_EQ(logs.count(test::kWarn, "QcfMain_main_arg(): -d port=3599 is ignored: port keeps its value 3557" + hint),
            1);
  EXPECT_EQ(logs.count(test::kWarn, "QcfMain_main_arg(): -d linkPassword=*** is ignored: linkPassword keeps its value" + hint),
            1);
  // Once a property; and a value the property already has changes nothing
  // the user meant.
  EXPECT_EQ(logs.count(test::kWarn, "is ignored"), 2);
  EXPECT_FALSE(logs.contains(test::kWarn, "hush"));
  EXPECT_FALSE(logs.contains(test::kWarn, "other"));
}

TEST(CommandLine, AnOptionWithoutItsParameterFails) {
  const struct {
    ltest::Strings args;
    const char* text;
  } cases[] = {
      {{"-p"}, R"(param && "Missing playback file name")"},
      {{"-d", "x", "-m"}, R"(param && "Missing macro name")"},
      {{"-d"}, R"(param && "Missing property assignment")"},
  };
  for (const auto& c : cases) {
    std::string raised;
    // The result is still 0, because raisedText catches the assertion inside the loader; the
    // failure shows only in the text. In the second row "-d x" is complete and the parser goes on
    // to fail at -m.
    EXPECT_EQ(parseArgs(c.args, &raised), 0);
    EXPECT_EQ(raised, c.text);
  }
}

TEST(CommandLine, ThePrimaryApartmentReportsAFailedCommandLineWith127) {
  test::LogCapture logs;
  ltest::testArgs().arguments = {"-p"};
  // Written by the new thread and read only after the wait below, so it needs no lock. The start
  // value -1 differs from the 127 expected, so a call that never sets it is noticed.
  int result = -1;
  win::HTHREAD handle;
  win::StartThread([&] { result = runPrimaryApartment(&ltest::testArgs()); }, &handle);
  win::WaitForSingleObject(handle, win::INFINITE);
  ltest::testArgs().arguments.clear();
  // Nothing in the test catches the assertion here, unlike in parseArgs: runPrimaryApartment logs
  // it and turns it into the exit code.
  EXPECT_EQ(result, 127);
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, R"(Caught exception:AssertionException(param && "Missing playback file name")"));
  EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "Primary threadProc(): 127"));
}

class RegistryDir : public test::TempDirTest {
 protected:
  // Done in the constructor, so that the registry is in place before a test body opens its first
  // key.
  RegistryDir() { useRegistry(); }
};

TEST_F(RegistryDir, LoadPropertyReadsAStringValueOrKeepsTheDefault) {
  win::HKEY key = nullptr;
  ASSERT_EQ(win::RegCreateKeyEx(win::hkeyLocalMachine(), "Software\\KsTest", win::KEY_ALL_ACCESS, &key), 0);
  win::RegSetString(key, "Name", "stored");
  win::RegSetDword(key, "Number", 7);
  win::RegCloseKey(key);

  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl& c) {
              // `a` finds a string and takes it. `b` names a value that does not exist and `c` one
              // that holds a number, and both fall back to "d"; the log tells them apart by the
              // Windows error codes 2, not found, and 13, invalid data. `userPassword` gets its
              // default as well, but that text must stay out of the log.
              exec(c, R"(<LoadProperty Name="a" RegRoot="HKLM" RegPath="Software\KsTest" RegValue="Name" DefaultValue="d"/>
                         <LoadProperty Name="b" RegRoot="HKLM" RegPath="Software\KsTest" RegValue="Missing" DefaultValue="d"/>
                         <LoadProperty Name="c" RegRoot="HKLM" RegPath="Software\KsTest" RegValue="Number" DefaultValue="d"/>
                         <LoadProperty Name="d" RegPath="Software\KsTest" RegValue="Name" DefaultValue="user"/>
                         <LoadProperty Name="userPassword" RegPath="Software\KsTest" RegValue="Missing" DefaultValue="hush"/>)");
              EXPECT_EQ(prop(c, "a"), "stored");
              EXPECT_EQ(prop(c, "b"), "d");
              EXPECT_EQ(prop(c, "c"), "d");
              EXPECT_EQ(prop(c, "d"), "user");  // HKCU has no such value
              EXPECT_EQ(prop(c, "userPassword"), "hush");
            }),
            0);
  EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "QueryStringValue failed: 13"));
  EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "QueryStringValue failed: 2"));
  EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "loadproperty: <Property Name='a' Value='stored'/>"));
  EXPECT_FALSE(logs.contains(log4cplus::INFO_LOG_LEVEL, "hush"));
}

// Answers false a given number of times, then true; counts its deletion.
class Lingering final : public DestroyLaterObject {
 public:
  Lingering(int refusals, int* deleted) : refusals_(refusals), deleted_(deleted) {}
  ~Lingering() override { ++*deleted_; }
  // The comparison uses the count before it is lowered. With two refusals the calls see 2, 1 and
  // 0, so the third one agrees; with none the first call agrees.
  bool canDestroy(ObjectManager&) override { return refusals_-- <= 0; }

 private:
  int refusals_;
  // Not owned: the counter belongs to the test and has to outlive the objects the manager still
  // holds.
  int* deleted_;
};

TEST(ObjectManager, DeletesLaterObjectsOnceTheyAgreeAndStopsCheckingWhenNoneAreLeft) {
  int deleted = 0;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl&) {
              ObjectManagerImpl manager(10);
              manager.init();
              EXPECT_EQ(manager.put("x", std::make_unique<VariantAttributeT<int>>(std::make_unique<int>(1))), nullptr);
              EXPECT_NE(manager.take("x"), nullptr);
              manager.destroyLater(std::make_unique<Lingering>(0, &deleted));
              manager.destroyLater(std::make_unique<Lingering>(2, &deleted));
              EXPECT_FALSE(manager.requestUpdate(2));  // already requested
              // The manager's checks arrive as messages of this apartment, so nothing is deleted
              // unless the test pumps them.
              auto pump = [] { currentApartment().pumpMessages(); };
              // The bound of 1000 rounds, each with a sleep of 1 ms, makes a check that never
              // comes fail the test instead of hanging it.
              for (int i = 0; i < 1000 && deleted < 2; ++i) {
                pump();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              EXPECT_EQ(deleted, 2);
              // The tick that finds nothing left stops the timer.
              for (int i = 0; i < 1000 && manager.checking(); ++i) {
                pump();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              EXPECT_FALSE(manager.checking());
              // The timer has stopped by now, so this object is deleted only if destroyLater
              // starts it again.
              manager.destroyLater(std::make_unique<Lingering>(0, &deleted));
              for (int i = 0; i < 1000 && deleted < 3; ++i) {
                pump();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              EXPECT_EQ(deleted, 3);
            }),
            0);
}

// A file that cannot be opened gives an empty text, not an error.
std::string readFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DummyConnection, AcceptsAndDropsWhatIsSent) {
  std::unique_ptr<XmlShell> shell = newDefaultXmlShell();
  shell->connect(std::make_unique<Ldr_DummyConnection>());
  // A null recorder has to be accepted, just like the real one handed over below.
  shell->connection().setRecorder(nullptr);
  // A recorder handed over is closed at once: nothing sent is ever recorded.
  ltest::TempFile recording("");
  auto config = newSetRecordingRec();
  config->FileName = recording.path();
  shell->connection().setRecorder(newConversationRecorder(std::move(config)));
  // Read before anything is sent, to have a text to compare with at the end.
  const std::string closed = readFileText(recording.path());
  // Only the end is compared, so the recorder may write other text ahead of the element.
  EXPECT_TRUE(closed.ends_with("<Conversation></Conversation>")) << closed;
  QcfComposer& composer = shell->connection().composer();
  // Composes and flushes three records as on a live connection. The file must stay as it was, and
  // the composer must remain the same object, so a reference taken earlier stays good.
  for (int i = 0; i < 3; ++i) {
    auto rec = newPropertyRec();
    rec->Name = "n";
    rec->compose(shell->connection().composer());
    shell->connection().composer().flush();
  }
  EXPECT_EQ(&shell->connection().composer(), &composer) << "one composer for the connection's life";
  EXPECT_EQ(readFileText(recording.path()), closed);
}

}  // namespace
}  // namespace ks
