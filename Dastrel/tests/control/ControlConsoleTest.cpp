// What a page's control runs on threads of its own, as the server runs
// it: the simple console (a macro of the built-in start-up script in an
// apartment of its own) and the apartments of its players. A page that
// opens its console again, opens a control in its place or lets go of what
// it opened retires them; each ends on its own thread while the server's
// thread goes on serving every other client.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Dastrel/bootstrap/ForvickBootstrapHandler.h"
#include "Dastrel/control/CTavrel.h"
#include "Dastrel/tests/control/HeldResolver.h"
#include "kscore/base/ProcessContext.h"
#include "kscore/base/SystemEvent.h"
#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/msg/NextRound.h"
#include "platform/text/Utf.h"
#include "qcfloader/apartments/Ldr_ApartmentThread.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestApartment.h"

namespace ks {
namespace {

using namespace com;

// The control's apartments (consoles "ap.", players' "NmAp.") as their
// lifecycle events tell them. One that is stopping is held there, on its
// own thread, until the server's thread has answered another client's
// call, for at most kHeld: a server's thread that waited for its end could
// not answer meanwhile.
class Consoles final : public SystemEventListener {
 public:
  static constexpr auto kHeld = std::chrono::seconds(5);

  Consoles() { ProcessContext::instance().addSystemEventListener(kApartmentLifecycleEvent, this); }
  ~Consoles() override {
    // Apartments that started end on their own threads after the test let
    // go of their page, firing their last events here: wait for them.
    test::pumpUntil(
        [&] {
          std::lock_guard<std::mutex> lock(mutex_);
          for (const auto& [name, seen] : phases_)
            if (std::find(seen.begin(), seen.end(), "exit") == seen.end()) return false;
          return true;
        },
        30000);
    ProcessContext::instance().removeSystemEventListener(this);
  }

  void onSystemEvent(const SystemEventRef& event) override {
    std::string id;
    event->get("event.id", id);
    const auto slash = id.find('/');
    if ((id.rfind("ap.", 0) != 0 && id.rfind("NmAp.", 0) != 0) || slash == std::string::npos) return;
    const std::string name = id.substr(0, slash), phase = id.substr(slash + 1);
    std::unique_lock<std::mutex> lock(mutex_);
    phases_[name].push_back(phase);
    if (phase == "ready" && name.rfind("ap.", 0) == 0) ready_.push_back(name);
    if (phase == "ready" && name.rfind("NmAp.", 0) == 0) players_.push_back(name);
    changed_.notify_all();
    if (phase != "stopping") return;
    answeredWhileEnding_[name] = changed_.wait_for(lock, kHeld, [&] { return answered_; });
  }

  // The server's thread answered another client: what is stopping may end.
  void answered() {
    std::lock_guard<std::mutex> lock(mutex_);
    answered_ = true;
    changed_.notify_all();
  }
  void expectAnswer() {
    std::lock_guard<std::mutex> lock(mutex_);
    answered_ = false;
  }
  // The consoles, and the players' apartments, that started.
  std::vector<std::string> ready() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ready_;
  }
  std::vector<std::string> players() {
    std::lock_guard<std::mutex> lock(mutex_);
    return players_;
  }
  bool ended(const std::string& name) { return reached(name, "exit"); }
  bool reached(const std::string& name, const std::string& phase) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<std::string>& seen = phases_[name];
    return std::find(seen.begin(), seen.end(), phase) != seen.end();
  }
  std::map<std::string, bool> answeredWhileEnding() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answeredWhileEnding_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<std::string>> phases_;
  std::vector<std::string> ready_, players_;
  std::map<std::string, bool> answeredWhileEnding_;
  bool answered_ = false;
};

class ControlConsole : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    useRegistry();
    ::mkdir(path("data").c_str(), 0700);
    ::setenv("APPDATA", path("data").c_str(), 1);
    ::setenv("ZUR_CONTROL_SNAPSHOT", path("control.png").c_str(), 1);
    args_.bootstrapHandler = &bootstrap_;
    ProcessContext::instance().setArgs(&args_);
    CoInitialize(nullptr);
  }
  void TearDown() override {
    // The consoles' loaders point to the process's arguments.
    stopRemainingApartments(20000);
    ProcessContext::instance().setArgs(nullptr);
    CoUninitialize();
    ::unsetenv("ZUR_CONTROL_SNAPSHOT");
    ::unsetenv("APPDATA");
    TempDirTest::TearDown();
  }

  // A console on a recorder nobody listens at: the console runs all the same.
  static HRESULT openConsole(ITavrel& control, const char16_t* host = u"127.0.0.1", const char16_t* options = u"") {
    return control.OpenSimpleConsole(Bstr(host).get(), 1, Bstr(u"u").get(), Bstr(u"p").get(), Bstr(u"1").get(),
                                     Bstr(options).get());
  }

  // Another client's call, served on the server's thread in its turn.
  static void answerOtherClient(ITavrel& other, Consoles& consoles) {
    VARIANT text;
    VariantInit(&text);
    EXPECT_EQ(other.FormatScalarTime(0, &text), S_OK);
    VariantClear(&text);
    consoles.answered();
  }

  ForvickBootstrapHandler bootstrap_;
  ProcessArgs args_;
  test::TestApartment apartment_;
  ModuleLock module_;
};

// The page opens its console again and again, and then a control in its
// place, while another client's call waits behind each: every old console
// ends only once that call is answered, and a new one runs.
TEST_F(ControlConsole, APageReplacingItsConsoleNeverHoldsAnotherClientsCall) {
  Consoles consoles;
  ComPtr<ITavrel> page = makeObject<ITavrel, CTavrel>(module_);
  ComPtr<ITavrel> other = makeObject<ITavrel, CTavrel>(module_);
  ASSERT_EQ(openConsole(*page.get()), S_OK);
  ASSERT_TRUE(test::pumpUntil([&] { return consoles.ready().size() == 1; }, 30000));
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string old = consoles.ready().back();
    consoles.expectAnswer();
    win::NextRound otherCall([&] { answerOtherClient(*other.get(), consoles); });
    ASSERT_TRUE(otherCall.ask());
    if (round < 4) {
      ASSERT_EQ(openConsole(*page.get()), S_OK);
      ASSERT_TRUE(test::pumpUntil([&] { return consoles.ready().size() == static_cast<std::size_t>(round) + 1; },
                                  30000));
    } else {
      ASSERT_EQ(page->OpenControl(Bstr(u"C").get(), Bstr(u"127.0.0.1").get(), 1, Bstr(u"u").get(),
                                  Bstr(u"p").get(), Bstr(u"").get(), Bstr(u"").get(), Bstr(u"").get()),
                S_OK);
    }
    ASSERT_TRUE(test::pumpUntil([&] { return consoles.ended(old); }, 30000));
    EXPECT_TRUE(consoles.answeredWhileEnding()[old]) << old << " held the server's thread until it ended";
  }
  // The control took the last console's place; none runs any more.
  for (const std::string& name : consoles.ready()) EXPECT_TRUE(consoles.ended(name)) << name;
}

// A console whose host is a name answers at once and starts once the name
// is found, on the address found, while the server's thread answers other
// clients; one replaced meanwhile never starts. Its lookup counts among
// the client's until the resolver lets it go, and past their bound the
// console is refused with a sentence.
TEST_F(ControlConsole, AConsoleLooksItsHostUpWhileTheServerAnswersOthers) {
  Consoles consoles;
  test::LogCapture log;
  auto resolver = std::make_shared<test::HeldResolver>();
  ComPtr<ITavrel> page = makeObject<ITavrel, test::HeldResolverTavrel>(module_, resolver);
  ComPtr<ITavrel> other = makeObject<ITavrel, CTavrel>(module_);
  ::setenv("ZUR_HOST_LOOKUPS_PER_CLIENT", "2", 1);
  ASSERT_EQ(openConsole(*page.get(), u"never.example", u":resolve:"), S_OK);
  ASSERT_TRUE(test::pumpUntil([&] { return resolver->wasAsked("never.example"); }));
  answerOtherClient(*other.get(), consoles);
  ASSERT_EQ(openConsole(*page.get(), u"recorder.example", u":resolve:"), S_OK);
  ASSERT_TRUE(test::pumpUntil([&] { return resolver->wasAsked("recorder.example"); }));
  EXPECT_EQ(openConsole(*page.get(), u"third.example", u":resolve:"), E_OUTOFMEMORY);
  ErrorInfo info;
  GetErrorInfo(&info);
  const std::string said = win::utf16ToUtf8(info.description);
  EXPECT_NE(said.find("(HostLookupsPerClient); open the console once one of them is found or fails."),
            std::string::npos)
      << said;
  EXPECT_TRUE(consoles.ready().empty()) << "a console started before its host was found";

  resolver->answer("recorder.example", true, "127.0.0.1");
  ASSERT_TRUE(test::pumpUntil([&] { return consoles.ready().size() == 1; }, 30000));
  EXPECT_TRUE(log.contains(test::kInfo, "hostName: recorder.example, ipaddr: 127.0.0.1"));
  // The replaced console's lookup ends, and with it its count.
  resolver->answer("never.example", true, "127.0.0.1");
  ASSERT_TRUE(test::pumpUntil([&] { return openConsole(*page.get(), u"late.example", u":resolve:") == S_OK; }));
  resolver->answer("late.example", true, "127.0.0.1");
  ASSERT_TRUE(test::pumpUntil([&] { return consoles.ready().size() == 2; }, 30000));
  ::unsetenv("ZUR_HOST_LOOKUPS_PER_CLIENT");
  EXPECT_EQ(consoles.ready().size(), 2u) << "the replaced console started";
}

// A page's fast players run in apartments of their own. When the page
// opens a console in their place, or lets go of its Tavrel, they go, and
// another client's call waiting behind is answered while they end.
TEST_F(ControlConsole, APageLettingGoOfItsPlayersNeverHoldsAnotherClientsCall) {
  Consoles apartments;
  ComPtr<ITavrel> other = makeObject<ITavrel, CTavrel>(module_);
  for (const bool release : {false, true}) {
    SCOPED_TRACE(release ? "the page lets go of its Tavrel" : "the page opens a console in their place");
    ComPtr<ITavrel> page = makeObject<ITavrel, CTavrel>(module_);
    ASSERT_EQ(page->OpenControl(Bstr(u"C").get(), Bstr(u"127.0.0.1").get(), 1, Bstr(u"u").get(), Bstr(u"p").get(),
                                Bstr(u"").get(), Bstr(u"").get(), Bstr(u"").get()),
              S_OK);
    const std::size_t before = apartments.players().size();
    for (const char16_t* player : {u"P1", u"P2"})
      ASSERT_EQ(page->OpenLivePlayer(Bstr(u"C").get(), Bstr(player).get(), Bstr(u"1").get(), 0, 0, 64, 48,
                                     Bstr(u":fast:").get()),
                S_OK);
    ASSERT_TRUE(test::pumpUntil([&] { return apartments.players().size() >= before + 2; }, 30000));
    std::vector<std::string> players = apartments.players();
    players.erase(players.begin(), players.begin() + static_cast<std::ptrdiff_t>(before));
    if (release)
      page.reset();
    else
      ASSERT_EQ(openConsole(*page.get()), S_OK);
    // Asked after the players went, so that it waits behind their end.
    apartments.expectAnswer();
    win::NextRound otherCall([&] { answerOtherClient(*other.get(), apartments); });
    ASSERT_TRUE(otherCall.ask());
    for (const std::string& name : players) {
      ASSERT_TRUE(test::pumpUntil([&] { return apartments.ended(name); }, 30000)) << name;
      EXPECT_TRUE(apartments.answeredWhileEnding()[name]) << name << " held the server's thread until it ended";
    }
  }
}

}  // namespace
}  // namespace ks
