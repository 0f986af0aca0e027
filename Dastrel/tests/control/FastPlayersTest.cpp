// Live players opened with ":fast:" are spread in turn over the apartments
// Ap1 to ApN, N the processor count, and start again at Ap1; other players
// always take Ap1 and leave the turn where it was. Seen in the window record
// each viewer logs as it opens.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>
#include <string>
#include <vector>

#include "Dastrel/control/CTavrel.h"
#include "platform/com/Bstr.h"
#include "platform/text/Utf.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestApartment.h"

namespace ks::fast_players_test {
namespace {

using namespace com;

class FourProcessorControl final : public CTavrel {
 public:
  using CTavrel::CTavrel;
  int processorCount() override { return 4; }
};

class FastPlayers : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    useRegistry();
    ::setenv("ZUR_CONTROL_SNAPSHOT", path("control.png").c_str(), 1);
    CoInitialize(nullptr);
    control_ = makeObject<ITavrel, FourProcessorControl>(module_);
    ASSERT_TRUE(control_);
  }
  void TearDown() override {
    control_.reset();
    test::pumpFor(50);
    EXPECT_EQ(module_.count(), 0);
    CoUninitialize();
    ::unsetenv("ZUR_CONTROL_SNAPSHOT");
    TempDirTest::TearDown();
  }

  test::TestApartment apartment_;
  ModuleLock module_;
  ComPtr<ITavrel> control_;
};

// The Apartment of every window record logged so far, in order.
std::vector<std::string> apartments(const test::LogCapture& log) {
  static const std::regex apartment("^<Window [^>]*Apartment='([^']*)'");
  std::vector<std::string> out;
  std::smatch m;
  for (const test::CapturedEvent& e : log.events())
    if (e.level == test::kInfo && std::regex_search(e.message, m, apartment)) out.push_back(m[1]);
  return out;
}

TEST_F(FastPlayers, TakeTheApartmentsInTurnAndStartAgainAfterTheLast) {
  // A control on a recorder nobody listens at: the players need its name only.
  ASSERT_EQ(control_->OpenControl(Bstr(u"C").get(), Bstr(u"127.0.0.1").get(), 1, Bstr(u"u").get(), Bstr(u"p").get(),
                                  Bstr(u"").get(), Bstr(u"").get(), Bstr(u"").get()),
            S_OK);
  test::LogCapture log;
  const char* const options[] = {":fast:", ":fast:", "", ":low_speed::fast:", ":fast:", ":fast:"};
  int n = 0;
  for (const char* o : options) {
    const std::u16string player = u"P" + win::utf8ToUtf16(std::to_string(++n));
    EXPECT_EQ(control_->OpenLivePlayer(Bstr(u"C").get(), Bstr(player).get(), Bstr(u"1").get(), 0, 0, 64, 48,
                                       Bstr(win::utf8ToUtf16(o)).get()),
              S_OK)
        << o;
  }
  const std::vector<std::string> expected{"Ap1", "Ap2", "Ap1", "Ap3", "Ap4", "Ap1"};
  EXPECT_TRUE(test::pumpUntil([&] { return apartments(log).size() >= expected.size(); }));
  EXPECT_EQ(apartments(log), expected);
}

}  // namespace
}  // namespace ks::fast_players_test
