/*
 * Checks how an apartment monitor reports and steers the apartment it watches. Each test opens a
 * monitor whose blocks echo their own names, sends it Configure actions, and pumps the loader's
 * messages until the expected echoes turn up in the captured log. The exact order of the echoes is
 * the result under test, with the lifecycle events as a second witness. Pumping is essential: the
 * test body occupies the loader's own thread, so events queued for the monitor are handled only
 * while it pumps.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/registry/Registry.h"
#include "qcfloader/apartments/Ldr_ApartmentThread.h"
#include "qcfloader/interpreter/QcfLoaderSvc.h"
#include "qcfloader/tests/LoaderTestSupport.h"
#include "qcfloader/tests/interpreter/FlowTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Raised.h"

namespace ks {
namespace {

using ftest::countOf;
using ftest::echoes;
using ftest::pumpFor;
using ftest::pumpUntil;
using ltest::exec;
using ltest::LifecycleLog;
using ltest::Strings;
using test::raisedText;

// A monitor "m" of the apartment `apartment` (whose body only runs its loop)
// whose every block echoes its own name, after `prefix`.
std::string monitor(const std::string& apartment, const std::string& persistKey, const std::string& prefix = "") {
  // Builds one event block: for OnReady, "ready" and the prefix "old-" it holds an Echo of
  // "old-ready". The prefix tells two monitors apart in one log.
  auto block = [&](const char* tag, const char* name) {
    return std::string("<") + tag + "><Echo Message=\"" + prefix + name + "\"/></" + tag + ">";
  };
  // The monitor is always named "m", so opening a second one in the same loader replaces the
  // first.
  return R"(<OpenApartmentMonitor Name="m" CheckMs="100" PersistKey=")" + persistKey + R"("><OpenApartment Name=")" +
         apartment + R"("><Activate/></OpenApartment>)" + block("OnReady", "ready") + block("OnExit", "exit") +
         block("OnStarting", "starting") + block("OnStopping", "stopping") + block("OnAutoStartReady", "autoReady") +
         block("OnAutoStartExit", "autoExit") + "</OpenApartmentMonitor>";
}

class ApartmentMonitor : public ftest::TempRegistry {};

TEST_F(ApartmentMonitor, WithAutoStartStoredStartsTheApartmentAndStartsItAgainAfterEachExit) {
  win::HKEY key = nullptr;
  ASSERT_EQ(win::RegCreateKeyEx(win::hkeyLocalMachine(), "Software\\ApMonTest", win::KEY_ALL_ACCESS, &key), 0);
  // Must be stored before the monitor is opened: the first echo expected below is already the
  // auto-start form.
  ASSERT_EQ(win::RegSetDword(key, "IsAutoStart", 1), 0);
  win::RegCloseKey(key);

  test::LogCapture logs;
  LifecycleLog lifecycle;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              exec(c, monitor("Watched1", "Software\\ApMonTest"));
              // Opening reports the present state at once, without pumping. The apartment is not
              // running yet, so that is an exit.
              EXPECT_EQ(echoes(logs), Strings{"autoExit"});
              // Started one check period later, then ready once its loop runs.
              ASSERT_TRUE(pumpUntil([&] { return countOf(echoes(logs), "autoReady") == 1; }, 10000));
              EXPECT_EQ(echoes(logs), (Strings{"autoExit", "starting", "autoReady"}));

              exec(c, R"(<ConfigureApartmentMonitor Name="m" Action="Deactivate"/>)");
              // Waits for the second "autoReady": with auto-start on, Deactivate only leads to an
              // exit and a new start.
              ASSERT_TRUE(pumpUntil([&] { return countOf(echoes(logs), "autoReady") == 2; }, 10000));
              EXPECT_EQ(echoes(logs),
                        (Strings{"autoExit", "starting", "autoReady", "stopping", "autoExit", "starting", "autoReady"}));

              // Without auto-start an exit is final.
              exec(c, R"(<ConfigureApartmentMonitor Name="m" Action="AutoStartDisable"/>
                         <ConfigureApartmentMonitor Name="m" Action="Deactivate"/>)");
              // Switching auto-start off while the apartment runs reports its state again, now as
              // plain "ready"; then Deactivate brings "stopping" and the plain "exit" awaited
              // here.
              ASSERT_TRUE(pumpUntil([&] { return countOf(echoes(logs), "exit") == 1; }, 10000));
              // Three check periods of 100 ms, time enough for an unwanted restart to show up.
              pumpFor(300);
              EXPECT_EQ(echoes(logs), (Strings{"autoExit", "starting", "autoReady", "stopping", "autoExit", "starting",
                                               "autoReady", "ready", "stopping", "exit"}));
            }),
            0);
  // One start from opening and one after the first Deactivate; a third would mean that the
  // disabled auto-start still acted.
  EXPECT_EQ(countOf(lifecycle.ids(), "Watched1/starting"), 2);
  ASSERT_EQ(win::RegOpenKeyEx(win::hkeyLocalMachine(), "Software\\ApMonTest", win::KEY_READ, &key), 0);
  // Neither 0 nor 1, so a query that leaves the variable alone cannot pass for a stored 0.
  win::DWORD stored = 7;
  EXPECT_EQ(win::RegQueryDword(key, "IsAutoStart", &stored), 0);
  EXPECT_EQ(stored, 0u);
  win::RegCloseKey(key);
}

TEST_F(ApartmentMonitor, StartsItsApartmentOnceIgnoresOtherEventsAndStopsItWithTheLoader) {
  test::LogCapture logs;
  LifecycleLog lifecycle;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              exec(c, monitor("Watched2", ""));
              // With an empty key nothing is stored, so auto-start is off and the opening report
              // is the plain "exit".
              EXPECT_EQ(echoes(logs), Strings{"exit"});
              // Two requests in a row, yet the list below holds a single "starting": the second
              // finds the start already under way.
              exec(c, R"(<ConfigureApartmentMonitor Name="m" Action="Activate"/>
                         <ConfigureApartmentMonitor Name="m" Action="Activate"/>)");
              ASSERT_TRUE(pumpUntil([&] { return countOf(echoes(logs), "ready") == 1; }, 10000));
              // Other apartments' events and phases of its own making change nothing.
              fireApartmentLifecycle("Other/exit");
              fireApartmentLifecycle("Watched2/busy");
              exec(c, R"(<ConfigureApartmentMonitor Name="m" Action="Restart"/>)");
              // Gives the two foreign events and the Restart time to cause an echo; the list below
              // shows that none of them did.
              pumpFor(200);
              EXPECT_EQ(echoes(logs), (Strings{"exit", "starting", "ready"}));
              // Without a key, auto-start holds for this run only.
              exec(c, R"(<ConfigureApartmentMonitor Name="m" Action="AutoStartEnable"/>)");
              // No pumping in between: enabling reports the running apartment again right away,
              // this time as "autoReady".
              EXPECT_EQ(echoes(logs), (Strings{"exit", "starting", "ready", "autoReady"}));
            }),
            0);
  // Ending the loader told the apartment to quit and waited for it.
  EXPECT_EQ(lifecycle.of("Watched2/"),
            (Strings{"Watched2/starting", "Watched2/ready", "Watched2/busy", "Watched2/stopping", "Watched2/exit"}));
}

TEST_F(ApartmentMonitor, RejectsWhatItCannotServeAndForgetsEventsOfAReplacedMonitor) {
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              EXPECT_EQ(raisedText([&] { exec(c, R"(<ConfigureApartmentMonitor Name="none" Action="Activate"/>)"); }),
                        "obj");
              // Without the watched apartment: a script cannot be read, a record built in code is refused.
              EXPECT_EQ(raisedText([&] {
                          exec(c, R"(<OpenApartmentMonitor Name="m"><OnExit><Echo Message="x"/></OnExit></OpenApartmentMonitor>)");
                        }),
                        R"(OpenApartment.get() && "Subtag <OpenApartment> is required but not specified")");
              // A record made in code does not pass through the parser, which refused the script
              // above, so this reaches the check in OpenApartmentMonitor itself.
              std::unique_ptr<OpenApartmentMonitorRec> bare = newOpenApartmentMonitorRec();
              bare->OnExit.reset(newLoaderBlockRec());
              bare->OnExit->body = R"(<Echo Message="x"/>)";
              EXPECT_EQ(raisedText([&] { c.OpenApartmentMonitor(std::move(bare)); }),
                        R"(OpenApartment.get() && "OpenApartmentMonitor needs an OpenApartment")");
              // Both refused monitors had an OnExit block. No echo means that neither got as far
              // as its opening report.
              EXPECT_TRUE(echoes(logs).empty());

              // The first monitor's events of the start are still queued when it is replaced.
              exec(c, monitor("Watched3", "", "old-"));
              exec(c, R"(<ConfigureApartmentMonitor Name="m" Action="Activate"/>)");
              // Deliberately no pumping since Activate, so the start events still wait in the
              // queue when the old monitor goes.
              exec(c, monitor("Watched3", "", "new-"));
              pumpFor(300);
              exec(c, R"(<ConfigureApartmentMonitor Name="m" Action="Deactivate"/>)");
              // The old monitor started the apartment, but the new one of the same name stops it
              // and reports that under its own prefix.
              ASSERT_TRUE(pumpUntil([&] { return countOf(echoes(logs), "new-stopping") == 1; }, 10000));
              const Strings seen = echoes(logs);
              // The sum is zero only if neither queued event reached the old blocks. Its opening
              // report ran before the replacement, so "old-exit" must still come first.
              EXPECT_EQ(countOf(seen, "old-starting") + countOf(seen, "old-ready"), 0);
              EXPECT_EQ(seen.front(), "old-exit");
            }),
            0);
}

}  // namespace
}  // namespace ks
