// What a client's control is charged follows what the server really keeps:
// a player is charged for the pictures its stream brings, whatever its
// window, once the stream's header gives their size, and is closed (a WARN,
// and "PlayerClosed" to its page) when they would pass the client's
// account; what a control, a player or a whole event context was charged
// goes back when it goes, not when the page retires it, and the buffers
// kept for pictures go back with it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Dastrel/control/CTavrel.h"
#include "platform/com/Costs.h"
#include "Dastrel/control/RetiredObjects.h"
#include "domainschema/schema/KeptPayloads.h"
#include "domainschema/schema/MediaPayload.h"
#include "platform/com/Bstr.h"
#include "platform/com/CallingPeer.h"
#include "platform/com/ClientSite.h"
#include "platform/com/Ledger.h"
#include "platform/text/Utf.h"
#include "rerevuver/tests/LiveViewTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

namespace ks {
namespace {

using namespace com;

constexpr int kWidth = 1280, kHeight = 720;

std::string chargeEventDump(DISPPARAMS* params) {
  if (!params || params->cArgs != 1 || params->rgvarg[0].vt != VT_DISPATCH) return {};
  IDispatch* object = params->rgvarg[0].pdispVal;
  std::u16string name = u"Dump";
  LPOLESTR names[] = {name.data()};
  DISPID id = 0;
  if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return {};
  DISPPARAMS none{};
  Variant text;
  object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &text, nullptr, nullptr);
  return text.vt == VT_BSTR ? utf8FromBstr(text.bstrVal) : std::string();
}

class ControlCharges : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::useFastPins();
    ::setenv("ZUR_CONTROL_SNAPSHOT", temp_.path("control.png").c_str(), 1);
    CoInitialize(nullptr);
  }
  void TearDown() override {
    control_.reset();
    deleteRetiredNow();
    lvtest::pumpFor(50);
    EXPECT_EQ(module_.count(), 0);
    CoUninitialize();
    ::unsetenv("ZUR_CONTROL_SNAPSHOT");
  }

  // A Tavrel of a client whose account may hold `bytes`, with a page that
  // notes every event its functions get.
  void makeControl(std::int64_t bytes) {
    ::setenv("ZUR_COM_ACCOUNT_BYTES", std::to_string(bytes).c_str(), 1);
    account_ = Account::forClient("client 1 (page)");
    ::unsetenv("ZUR_COM_ACCOUNT_BYTES");
    const ServingPeer serving(account_->client(), &account_);
    control_ = makeObject<ITavrel, CTavrel>(module_);
    ComPtr<IOleObject> ole;
    ASSERT_EQ(control_->QueryInterface(IOleObject::kIid, ole.putVoid()), S_OK);
    ole->SetClientSite(newPageSite(newPageScript([this](const std::u16string&, DISPPARAMS* params, VARIANT*) {
                         events_.push_back(chargeEventDump(params));
                         return S_OK;
                       })).get());
  }
  // The calls as the client's requests.
  HRESULT openControl(const char* name) {
    const ServingPeer serving(account_->client(), &account_);
    return control_->OpenControl(Bstr(win::utf8ToUtf16(name)).get(), Bstr(u"127.0.0.1").get(),
                                 LONG{recorder_.port()}, Bstr(win::utf8ToUtf16(lvtest::kUser)).get(),
                                 Bstr(win::utf8ToUtf16(lvtest::kPassword)).get(), Bstr(u"").get(),
                                 Bstr(u"onEvent").get(), Bstr(u":conn:").get());
  }
  HRESULT openPlayer(const char* name, bool fast) {
    const ServingPeer serving(account_->client(), &account_);
    return control_->OpenLivePlayer(Bstr(u"C").get(), Bstr(win::utf8ToUtf16(name)).get(), Bstr(u"1").get(), 0, 0,
                                    64, 48, Bstr(fast ? u":fast::no_render:" : u"").get());
  }
  std::int64_t held() const { return account_->held().bytes; }
  bool eventWith(const std::string& text) const {
    for (const std::string& e : events_)
      if (e.find(text) != std::string::npos) return true;
    return false;
  }

  test::TempDir temp_{"ks-charges"};
  lvtest::TestApartment apartment_;
  lvtest::RecorderUnderTest recorder_{{"--size", std::to_string(kWidth) + "x" + std::to_string(kHeight), "--fps", "5"}};
  ModuleLock module_;
  std::shared_ptr<Account> account_;
  ComPtr<ITavrel> control_;
  std::vector<std::string> events_;
};

TEST_F(ControlCharges, APlayerIsChargedForItsStreamsPicturesAndClosedWhenTheyWouldPassItsAccount) {
  const std::int64_t pictures = com::cost::pictures(kWidth, kHeight).bytes;
  const struct {
    bool fast;
    bool roomForPictures;
    // A fast player without rendering decodes nothing on the test's thread.
  } cases[] = {{true, true}, {false, false}, {true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fast ? "fast" : "plain") + (c.roomForPictures ? ", room" : ", no room"));
    const std::int64_t opened =
        com::cost::kTavrel.bytes + com::cost::kControl.bytes + com::cost::player(64, 48, c.fast).bytes;
    // Records being read take a little beside.
    makeControl(opened + (c.roomForPictures ? 2 * pictures : pictures / 2));
    test::LogCapture log;
    ASSERT_EQ(openControl("C"), S_OK);
    ASSERT_EQ(openPlayer("P", c.fast), S_OK);
    EXPECT_LT(held(), opened + pictures) << "charged before the stream said its size";
    if (c.roomForPictures) {
      EXPECT_TRUE(lvtest::pumpUntil([&] { return held() >= opened + pictures; }, 20000)) << held();
      EXPECT_FALSE(eventWith("PlayerClosed"));
    } else {
      ASSERT_TRUE(lvtest::pumpUntil([&] { return eventWith("PlayerClosed"); }, 20000));
      EXPECT_TRUE(eventWith("(ComAccountBytes)"));
      EXPECT_TRUE(log.contains(test::kWarn, "player P of control C closed: its stream's pictures of 1280 x 720"));
      // It goes, and what it was charged with it.
      EXPECT_TRUE(lvtest::pumpUntil(
          [&] { return held() < com::cost::kTavrel.bytes + com::cost::kControl.bytes + 256 * 1024; }, 20000))
          << held();
    }
    control_.reset();
    deleteRetiredNow();
    events_.clear();
  }
}

TEST_F(ControlCharges, WhatThePageRetiresStaysChargedUntilItGoes) {
  makeControl(std::int64_t{64} << 20);
  const std::int64_t tavrel = held();
  // Nothing is read between the calls: the charges are the estimates.
  ASSERT_EQ(openControl("C"), S_OK);
  ASSERT_EQ(openPlayer("P", false), S_OK);
  const std::int64_t control = com::cost::kControl.bytes, player = com::cost::player(64, 48, false).bytes;
  EXPECT_EQ(held(), tavrel + control + player);
  ASSERT_EQ(openControl("C"), S_OK);
  ASSERT_EQ(openPlayer("P", false), S_OK);
  EXPECT_EQ(held(), tavrel + 2 * (control + player)) << "given back when retired";
  deleteRetiredNow();
  EXPECT_EQ(held(), tavrel + control + player);
  // The control goes, and its event context waits for the next round.
  control_.reset();
  EXPECT_EQ(held(), control + player) << "given back when retired";
  deleteRetiredNow();
  EXPECT_EQ(held(), 0);
}

// A control that went leaves its players to go on a later round, and a
// busy loop may read their streams first: a player whose stream then says
// its pictures' size takes none, for nobody would see them or pay for them.
TEST_F(ControlCharges, APlayerWhoseControlWentTakesNoPicturesWhileItWaitsToGo) {
  makeControl(std::int64_t{64} << 20);
  test::LogCapture log;
  ASSERT_EQ(openControl("C"), S_OK);
  ASSERT_EQ(openPlayer("P", false), S_OK);
  // Ahead of the control in the retired bin: one round each for as long as
  // the player has not heard its stream's header, so that its control and
  // stream are read on the rounds before it goes.
  bool heard = false;
  const auto hasHeard = [&] {
    return heard = heard || log.contains(test::kInfo, "P: stopped, its pictures are not kept") ||
                   log.contains(test::kInfo, "P: channel 1");
  };
  static int token;
  for (int i = 0; i < 100000; ++i)
    retireLater(std::shared_ptr<void>(&token, [&](void*) {
      if (!hasHeard()) std::this_thread::sleep_for(kRetiredRoundBudget + std::chrono::milliseconds(1));
    }));
  control_.reset();
  ASSERT_TRUE(lvtest::pumpUntil(hasHeard, 120000));
  EXPECT_TRUE(
      log.contains(test::kInfo, "P: stopped, its pictures are not kept: the player was closed"));
  EXPECT_FALSE(log.contains(test::kInfo, "P: channel 1")) << "a decoder was made for it";
}

TEST_F(ControlCharges, BuffersKeptForPicturesGoBackWithWhatThePageLetGo) {
  { MediaPayload picture(std::string(std::size_t{1} << 20, 'p')); }
  EXPECT_GE(keptPayloadBytes(), std::size_t{1} << 20);
  retireLater(std::make_shared<int>(0));
  deleteRetiredNow();
  EXPECT_EQ(keptPayloadBytes(), 0u);
}

}  // namespace
}  // namespace ks
