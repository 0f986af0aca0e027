// The control as a script calls it, in this process: the Invoke rules
// (counts, named arguments, unknown DISPIDs, kinds changed or refused with
// the argument's position, the error in EXCEPINFO), scalar times through
// Invoke with the zone pinned, SetLanguage's registry value, and every
// method given names it does not know or absurd values answering with an
// HRESULT while the control goes on serving; the turn in which ":fast:"
// players take their apartments.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "Dastrel/control/CTavrel.h"
#include "platform/base/FreeMemory.h"
#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/gfx/window/Window.h"
#include "platform/net/Net.h"
#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"
#include "qcfloader/apartments/Ldr_ApartmentThread.h"
#include "testsupport/LogCapture.h"
#include "testsupport/PinnedZone.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestApartment.h"

namespace ks {
namespace {

using namespace com;
using test::kWarn;
using test::PinnedZone;


class ControlDispatch : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    useRegistry();
    ::setenv("ZUR_CONTROL_SNAPSHOT", path("control.png").c_str(), 1);
    CoInitialize(nullptr);
    control_ = makeObject<IDispatch, CTavrel>(module_);
    ASSERT_TRUE(control_);
  }
  void TearDown() override {
    control_.reset();
    EXPECT_EQ(module_.count(), 0) << "the control keeps its module locked";
    // A console a test opened ends on its own thread, which the process
    // waits for before it ends, as the server does.
    stopRemainingApartments(20000);
    CoUninitialize();
    ::unsetenv("ZUR_CONTROL_SNAPSHOT");
    TempDirTest::TearDown();
  }

  DISPID idOf(const char16_t* name) {
    std::u16string n(name);
    LPOLESTR names[] = {n.data()};
    DISPID id = 0;
    EXPECT_EQ(control_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK) << utf8(n);
    return id;
  }
  static std::string utf8(const std::u16string& s) { return win::utf16ToUtf8(s); }

  struct Outcome {
    HRESULT hr = S_OK;
    Variant result;
    UINT argErr = 999;
    HRESULT scode = 0;
    std::string description;
  };
  // Arguments in reading order; they are passed last first, as a script does.
  Outcome call(DISPID id, std::vector<Variant> args, std::vector<DISPID> named = {}) {
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), named.empty() ? nullptr : named.data(), static_cast<UINT>(reversed.size()),
                      static_cast<UINT>(named.size())};
    Outcome out;
    out.result = Variant(LONG{77});  // must come back empty or with the method's result
    EXCEPINFO info{};
    out.hr = control_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &out.result, &info,
                              &out.argErr);
    out.scode = info.scode;
    out.description = utf8(errorInfoFrom(info).description);
    clearExcepInfo(&info);
    return out;
  }
  Outcome call(const char16_t* name, std::vector<Variant> args) { return call(idOf(name), std::move(args)); }

  static Variant text(const char* s) { return Variant::fromUtf8(s); }
  static Variant num(LONG v) { return Variant(v); }

  std::optional<std::string> activeLocale() {
    win::HKEY key = nullptr;
    if (win::RegOpenKeyEx(win::hkeyCurrentUser(), "SOFTWARE\\Vantorel\\ZUR\\LocalConsole", win::KEY_QUERY_VALUE,
                          &key) != 0)
      return std::nullopt;
    std::string value;
    const bool found = win::RegQueryString(key, "ActiveLocale", &value) == 0;
    win::RegCloseKey(key);
    if (!found) return std::nullopt;
    return value;
  }

  test::TestApartment apartment_;
  ModuleLock module_;
  ComPtr<IDispatch> control_;
};

TEST_F(ControlDispatch, NamesAreFoundInAnyCaseAndUnknownOnesAreRefused) {
  EXPECT_EQ(idOf(u"SetLanguage"), 5);
  EXPECT_EQ(idOf(u"openlIVEplayer"), 8);
  EXPECT_EQ(idOf(u"QUERYEVENT"), 15);
  std::u16string unknown = u"Play";
  LPOLESTR names[] = {unknown.data()};
  DISPID id = 0;
  EXPECT_EQ(control_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
}

TEST_F(ControlDispatch, InvokeRefusesWhatNoMethodTakes) {
  struct Case {
    const char* what;
    DISPID id;
    std::vector<Variant> args;
    std::vector<DISPID> named;
    HRESULT hr;
  };
  const std::vector<Variant> nine(9, Variant(LONG{1}));
  const Case cases[] = {
      {"more than eight arguments", 7, nine, {}, DISP_E_BADPARAMCOUNT},
      {"SetLanguage without its argument", 5, {}, {}, DISP_E_BADPARAMCOUNT},
      {"FormatScalarTime with two", 13, {Variant(1.0), Variant(2.0)}, {}, DISP_E_BADPARAMCOUNT},
      {"QueryEvent with four", 15, {text("Q"), text("c"), text("1"), Variant(0.0)}, {}, DISP_E_BADPARAMCOUNT},
      {"a named argument", 5, {text("En")}, {0}, DISP_E_NONAMEDARGS},
      {"two named arguments", 13, {Variant(1.0), Variant(2.0)}, {DISPID_PROPERTYPUT, 0}, DISP_E_NONAMEDARGS},
      {"DISPID below the methods", 4, {text("En")}, {}, DISP_E_MEMBERNOTFOUND},
      {"DISPID above the methods", 16, {text("En")}, {}, DISP_E_MEMBERNOTFOUND},
      {"DISPID 0", 0, {}, {}, DISP_E_MEMBERNOTFOUND},
  };
  for (const Case& c : cases) {
    Outcome out = call(c.id, c.args, c.named);
    EXPECT_EQ(out.hr, c.hr) << c.what << ": " << hresultName(out.hr);
    // The count is checked before the result is emptied.
    if (c.args.size() <= 8) {
      EXPECT_EQ(out.result.vt, VT_EMPTY) << c.what;
    }
  }
  // A named DISPID_PROPERTYPUT alone is let through.
  EXPECT_EQ(call(5, {text("En")}, {DISPID_PROPERTYPUT}).hr, S_OK);
  EXPECT_EQ(control_->Invoke(5, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
            DISP_E_BADVARTYPE);
}

TEST_F(ControlDispatch, ArgumentsChangeKindOrNameThePositionOfTheOneThatCannot) {
  PinnedZone utc("UTC");
  // Text that reads as a number is changed to the parameter's kind.
  Outcome out = call(u"FormatScalarTime", {text("0")});
  ASSERT_EQ(out.hr, S_OK);
  ASSERT_EQ(out.result.vt, VT_BSTR);
  EXPECT_EQ(utf8FromBstr(out.result.bstrVal), "1601-01-01 0:0:0");
  out = call(u"ParseScalarTime", {text("1601"), num(1), Variant(1.0), num(0), num(0), num(0)});
  EXPECT_EQ(out.hr, S_OK);
  EXPECT_EQ(out.result.vt, VT_R8);

  // Positions count from the last parameter, 0 for it.
  struct Case {
    const char16_t* method;
    std::vector<Variant> args;
    UINT position;
  };
  const Case cases[] = {
      {u"FormatScalarTime", {text("noon")}, 0},
      {u"ParseScalarTime", {num(2016), num(9), text("tenth"), num(4), num(5), num(3)}, 3},
      {u"OpenLivePlayer", {text("C"), text("P"), text("1"), text("left"), num(0), num(1), num(1), text("")}, 4},
      {u"QueryEvent", {text("Q"), text("c"), text("1"), text("then"), Variant(0.0)}, 1},
  };
  for (const Case& c : cases) {
    out = call(c.method, c.args);
    EXPECT_EQ(out.hr, DISP_E_TYPEMISMATCH) << utf8(c.method) << ": " << hresultName(out.hr);
    EXPECT_EQ(out.argErr, c.position) << utf8(c.method);
  }
}

TEST_F(ControlDispatch, ScalarTimesThroughInvokeUseTheOffsetOfTheirDate) {
  PinnedZone berlin("Europe/Berlin");
  constexpr double kTicksPerSecond = 1e7;
  constexpr double kUnix = 116444736000000000.0;
  struct Case {
    std::vector<LONG> fields;
    double utcSeconds;  // since 1970
    const char* text;
  };
  const Case cases[] = {
      {{2016, 1, 15, 12, 0, 0}, 1452855600, "2016-01-15 12:0:0"},  // winter: +1 h
      {{2016, 7, 15, 12, 0, 0}, 1468576800, "2016-07-15 12:0:0"},  // summer: +2 h
      {{2016, 9, 10, 4, 5, 3}, 1473473103, "2016-09-10 4:5:3"},
  };
  for (const Case& c : cases) {
    std::vector<Variant> args;
    for (LONG f : c.fields) args.emplace_back(f);
    Outcome parsed = call(u"ParseScalarTime", args);
    ASSERT_EQ(parsed.hr, S_OK) << c.text;
    ASSERT_EQ(parsed.result.vt, VT_R8);
    EXPECT_EQ(parsed.result.dblVal, kUnix + c.utcSeconds * kTicksPerSecond) << c.text;
    Outcome formatted = call(u"FormatScalarTime", {Variant(parsed.result.dblVal)});
    ASSERT_EQ(formatted.hr, S_OK);
    EXPECT_EQ(utf8FromBstr(formatted.result.bstrVal), c.text);
  }

  // Fields that name no day and counts that name no time: E_INVALIDARG,
  // nothing in the result, the error in EXCEPINFO.
  const std::vector<std::vector<LONG>> badFields = {
      {2015, 2, 29, 0, 0, 0}, {2016, 13, 1, 0, 0, 0}, {2016, 1, 1, 24, 0, 0}, {2016, 1, 1, 0, 60, 0}, {-5, 1, 1, 0, 0, 0}};
  for (const auto& fields : badFields) {
    std::vector<Variant> args;
    for (LONG f : fields) args.emplace_back(f);
    Outcome out = call(u"ParseScalarTime", args);
    EXPECT_EQ(out.hr, E_INVALIDARG) << fields[0] << "-" << fields[1] << "-" << fields[2];
    EXPECT_EQ(out.result.vt, VT_EMPTY);
    EXPECT_EQ(out.scode, E_INVALIDARG);
  }
  for (double count : {-1.0, 1e300, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    Outcome out = call(u"FormatScalarTime", {Variant(count)});
    EXPECT_EQ(out.hr, E_INVALIDARG) << count;
    EXPECT_EQ(out.result.vt, VT_EMPTY);
  }
}

TEST_F(ControlDispatch, SetLanguageWritesChtAndEnOnly) {
  EXPECT_EQ(call(u"SetLanguage", {text("cht")}).hr, S_OK);
  EXPECT_EQ(activeLocale(), std::nullopt);
  EXPECT_EQ(call(u"SetLanguage", {text("Cht")}).hr, S_OK);
  EXPECT_EQ(activeLocale(), "Cht");
  for (const char* ignored : {"", "EN", "Fr", "En "}) {
    EXPECT_EQ(call(u"SetLanguage", {text(ignored)}).hr, S_OK);
    EXPECT_EQ(activeLocale(), "Cht") << "after '" << ignored << "'";
  }
  EXPECT_EQ(call(u"SetLanguage", {text("En")}).hr, S_OK);
  EXPECT_EQ(activeLocale(), "En");
}

TEST_F(ControlDispatch, MethodsOnNamesTheControlDoesNotHoldAnswerWithAnHresult) {
  const double huge = 1e300;
  struct Case {
    const char16_t* method;
    std::vector<Variant> args;
  };
  const Case cases[] = {
      {u"OpenLivePlayer", {text("C"), text("P"), text("1"), num(0), num(0), num(320), num(240), text(":embed:")}},
      {u"OpenLivePlayer", {text(""), text(""), text(""), num(-1), num(-1), num(-1), num(-1), text("")}},
      {u"PtzControl", {text("C"), text("1"), text("left"), num(1), num(0), num(0)}},
      {u"DriverControl", {text(""), text(""), text(""), text("")}},
      {u"ChannelControl", {text("C"), text("99999"), text("x"), text("y")}},
      {u"OpenQueryQueue", {text("C"), text("Q"), text("onQuery"), text("")}},
      {u"QueryEvent", {text("Q"), text("c"), text("1"), Variant(0.0), Variant(huge)}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(call(c.method, c.args).hr, E_INVALIDARG) << utf8(c.method) << " before any control";

  // A control on a recorder nobody listens at: the names are known now,
  // absurd values still give an HRESULT, never an end.
  ASSERT_EQ(call(u"OpenControl",
                 {text("C"), text("127.0.0.1"), num(1), text("u"), text("p"), text(""), text("onEvent"), text("")})
                .hr,
            S_OK);
  EXPECT_EQ(call(u"OpenLivePlayer", {text("Q"), text("P"), text("1"), num(0), num(0), num(1), num(1), text("")}).hr,
            E_INVALIDARG)
      << "no control of that name";
  EXPECT_EQ(call(u"OpenQueryQueue", {text("C"), text("Q"), text(""), text("")}).hr, E_INVALIDARG)
      << "no page function";
  ASSERT_EQ(call(u"OpenQueryQueue", {text("C"), text("Q"), text("onQuery"), text("")}).hr, S_OK);
  EXPECT_EQ(call(u"OpenLivePlayer", {text("Q"), text("P"), text("1"), num(0), num(0), num(1), num(1), text("")}).hr,
            E_INVALIDARG)
      << "a query is no control";
  EXPECT_EQ(call(u"PtzControl", {text("Q"), text("1"), text("left"), num(1), num(0), num(0)}).hr, E_INVALIDARG);
  for (double bad : {huge, -huge, std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(call(u"QueryEvent", {text("Q"), text("c"), text("1"), Variant(0.0), Variant(bad)}).hr, E_INVALIDARG)
        << bad;
  EXPECT_EQ(call(u"QueryEvent", {text("C"), text("c"), text("1"), Variant(0.0), Variant(0.0)}).hr, E_INVALIDARG)
      << "a control is no query";
  // The control's connection is down: the command is dropped, and the
  // caller hears of it; the query waits for the login.
  {
    test::LogCapture log;
    for (const char* command : {"left", ""}) {
      EXPECT_EQ(call(u"PtzControl", {text("C"), text("-1"), text(command), num(-2147483647), num(0), num(0)}).hr,
                E_FAIL);
      EXPECT_EQ(call(u"DriverControl", {text("C"), text(""), text(command), text("")}).hr, E_FAIL);
    }
    EXPECT_EQ(log.count(kWarn, "the device command was not sent"), 4);
    const Outcome query = call(u"QueryEvent", {text("Q"), text("c"), text(""), Variant(1.9), Variant(0.0)});
    EXPECT_EQ(query.hr, S_OK);
    EXPECT_EQ(log.count(kWarn, "not logged in; the query"), 0);
  }
  EXPECT_EQ(call(u"OpenLivePlayer",
                 {text("C"), text("P"), text("1"), num(-100000), num(0), num(2147483647), num(-3), text(":embed:")})
                .hr,
            E_INVALIDARG);
  // A window at the far edge of the coordinates opens within the window
  // layer's reach.
  EXPECT_EQ(call(u"OpenLivePlayer",
                 {text("C"), text("P"), text("1"), num(2147483647), num(2147483647), num(64), num(48), text(":embed:")})
                .hr,
            S_OK);
  test::pumpFor(200);
  // Still serving.
  EXPECT_EQ(call(u"FormatScalarTime", {Variant(0.0)}).hr, S_OK);
}

// A control whose recorder connection the system refuses a socket is not
// opened: the page hears why in the system's words and what it means, the
// log says the same, and nothing stays under the control's name; once
// descriptors are free again, the same call opens it.
TEST_F(ControlDispatch, AControlPastTheDescriptorsIsNotOpenedAndThePageHearsWhyInWords) {
  test::LogCapture log;
  const auto open = [&] {
    return call(u"OpenControl",
                {text("C"), text("127.0.0.1"), num(1), text("u"), text("p"), text(""), text("onEvent"), text("")});
  };
  const auto ptz = [&] { return call(u"PtzControl", {text("C"), text("1"), text("left"), num(1), num(0), num(0)}); };
  // As at the descriptor limit; the process keeps its descriptors for the
  // rest (the sanitizer's own checks take some).
  win::FailSocketsForTests(1, win::WSAEMFILE);
  const Outcome refused = open();
  EXPECT_EQ(refused.hr, E_FAIL);
  EXPECT_EQ(refused.description,
            "Control \"C\" was not opened: its connection to the recorder could not be made (Too many open files): "
            "the server holds as many sockets and files as the system lets it; close a control or player that this "
            "page or another no longer needs, or try again later.");
  EXPECT_EQ(log.count(test::kError, "OpenControl() failed: Control C was not opened: its connection to the recorder "
                                    "could not be made (Too many open files)"),
            1);
  EXPECT_EQ(ptz().description, "\"C\" is not a control open on this Tavrel.");
  EXPECT_EQ(open().hr, S_OK);
  EXPECT_EQ(ptz().hr, E_FAIL) << "the control opened after was not there";
  test::pumpFor(100);
}

// What a page lets go of by its calls (here a simple console opened in the
// place of its controls) is a fall as a client's leaving is: once the heap
// holds far less in use than it did, memory goes back, though the page
// released no object.
TEST_F(ControlDispatch, WhatAPageLetsGoOfByItsCallsGivesMemoryBackOnceTheHeapFell) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  std::size_t inUse = 400 * kMiB;
  struct ScriptedHeap {
    explicit ScriptedHeap(const std::size_t& inUse) {
      win::SetHeapUseForTests([&inUse] { return std::optional<win::HeapUse>({inUse, 440 * kMiB, 470 * kMiB}); });
    }
    ~ScriptedHeap() { win::SetHeapUseForTests({}); }
  } heap(inUse);
  ASSERT_EQ(call(u"OpenControl",
                 {text("C"), text("127.0.0.1"), num(1), text("u"), text("p"), text(""), text("onEvent"), text("")})
                .hr,
            S_OK);
  const std::uint64_t before = win::FreeMemoryGiveBacks();
  inUse = 8 * kMiB;
  ASSERT_EQ(call(u"OpenSimpleConsole", {text("127.0.0.1"), num(1), text("u"), text("p"), text("1"), text("")}).hr,
            S_OK);
  EXPECT_TRUE(test::pumpUntil([&] { return win::FreeMemoryGiveBacks() > before; }));
}

// A control on a machine of four processors.
class FourProcessorControl final : public CTavrel {
 public:
  using CTavrel::CTavrel;
  int processorCount() override { return 4; }
};

// The Apartment of every viewer window record logged so far, in order.
std::vector<std::string> windowApartments(const test::LogCapture& log) {
  static const std::regex apartment("^<Window [^>]*Apartment='([^']*)'");
  std::vector<std::string> out;
  std::smatch m;
  for (const test::CapturedEvent& e : log.events())
    if (e.level == test::kInfo && std::regex_search(e.message, m, apartment)) out.push_back(m[1]);
  return out;
}

// The sizes of the player windows embedded in `control`'s window, as the
// player's apartment made them.
std::vector<std::pair<int, int>> embeddedSizes(ITavrel& control) {
  ComPtr<IOleWindow> window;
  win::HWND hwnd = 0;
  if (FAILED(control.QueryInterface(IOleWindow::kIid, window.putVoid())) || FAILED(window->GetWindow(&hwnd))) return {};
  std::vector<std::pair<int, int>> sizes;
  win::EnumChildWindows(
      hwnd,
      [](win::HWND child, win::LPARAM out) {
        win::RECT r{};
        win::GetWindowRect(child, &r);
        reinterpret_cast<std::vector<std::pair<int, int>>*>(out)->emplace_back(r.right - r.left, r.bottom - r.top);
        return win::BOOL{1};
      },
      reinterpret_cast<win::LPARAM>(&sizes));
  return sizes;
}

// A player as wide or as tall as the bound is made that size; one pixel
// past it is refused before any window is made, and the player made after
// it is the only other one.
TEST_F(ControlDispatch, APlayerPastTheSideBoundIsRefusedBeforeItsWindowIsMade) {
  ::setenv("ZUR_PAGE_SIDE_PIXELS", "64", 1);
  ComPtr<ITavrel> control = makeObject<ITavrel, CTavrel>(module_);
  ASSERT_EQ(control->OpenControl(Bstr(u"C").get(), Bstr(u"127.0.0.1").get(), 1, Bstr(u"u").get(), Bstr(u"p").get(),
                                 Bstr(u"").get(), Bstr(u"").get(), Bstr(u"").get()),
            S_OK);
  const auto player = [&](const char16_t* name, LONG width, LONG height) {
    return kTavrelTable.call<&ITavrel::OpenLivePlayer>(static_cast<IDispatch*>(control.get()), Bstr(u"C").get(),
                                                       Bstr(name).get(), Bstr(u"1").get(), LONG{0}, LONG{0}, width,
                                                       height, Bstr(u":embed:").get());
  };
  ASSERT_EQ(player(u"At", 64, 64), S_OK);
  EXPECT_EQ(player(u"Wide", 65, 48), E_INVALIDARG);
  EXPECT_EQ(player(u"Tall", 48, 65), E_INVALIDARG);
  ASSERT_EQ(player(u"After", 32, 24), S_OK);
  // The players are made in order on one apartment: once the last is
  // there, any refused one would be too.
  ASSERT_TRUE(test::pumpUntil([&] { return embeddedSizes(*control.get()).size() >= 2; }));
  std::vector<std::pair<int, int>> sizes = embeddedSizes(*control.get());
  std::sort(sizes.begin(), sizes.end());
  const std::vector<std::pair<int, int>> expected{{32, 24}, {64, 64}};
  EXPECT_EQ(sizes, expected);
  ::unsetenv("ZUR_PAGE_SIDE_PIXELS");
}

TEST_F(ControlDispatch, FastPlayersTakeTheApartmentsInTurnAndStartAgainAfterTheLast) {
  ComPtr<ITavrel> control = makeObject<ITavrel, FourProcessorControl>(module_);
  // A control on a recorder nobody listens at: the players need its name only.
  ASSERT_EQ(control->OpenControl(Bstr(u"C").get(), Bstr(u"127.0.0.1").get(), 1, Bstr(u"u").get(), Bstr(u"p").get(),
                                 Bstr(u"").get(), Bstr(u"").get(), Bstr(u"").get()),
            S_OK);
  test::LogCapture log;
  const char* const options[] = {":fast:", ":fast:", "", ":low_speed::fast:", ":fast:", ":fast:"};
  int n = 0;
  for (const char* o : options) {
    const std::u16string player = u"P" + win::utf8ToUtf16(std::to_string(++n));
    EXPECT_EQ(control->OpenLivePlayer(Bstr(u"C").get(), Bstr(player).get(), Bstr(u"1").get(), 0, 0, 64, 48,
                                      Bstr(win::utf8ToUtf16(o)).get()),
              S_OK)
        << o;
  }
  // Players without ":fast:" take Ap1 and leave the turn where it was.
  const std::vector<std::string> expected{"Ap1", "Ap2", "Ap1", "Ap3", "Ap4", "Ap1"};
  EXPECT_TRUE(test::pumpUntil([&] { return windowApartments(log).size() >= expected.size(); }));
  EXPECT_EQ(windowApartments(log), expected);
}

// A player's position and size reach the control as any number a page
// gives, past whatever bound the dispatch keeps: its window takes what the
// window layer takes of them, in the control's window or on its own, and
// the control goes on serving.
TEST_F(ControlDispatch, APlayerAtTheEndsOfItsPositionAndSizeTakesWhatTheWindowLayerTakes) {
  ComPtr<ITavrel> control = makeObject<ITavrel, CTavrel>(module_);
  ComPtr<IOleWindow> ole;
  ASSERT_EQ(control.as(ole), S_OK);
  win::HWND parent = 0;
  ASSERT_EQ(ole->GetWindow(&parent), S_OK);
  ASSERT_EQ(control->OpenControl(Bstr(u"C").get(), Bstr(u"127.0.0.1").get(), 1, Bstr(u"u").get(), Bstr(u"p").get(),
                                 Bstr(u"").get(), Bstr(u"").get(), Bstr(u"").get()),
            S_OK);
  constexpr LONG kMax = std::numeric_limits<LONG>::max(), kMin = std::numeric_limits<LONG>::min();
  constexpr LONG P = win::kMaxWindowPosition, S = win::kMaxWindowSide;
  struct Case {
    LONG x, y, width, height;
    const char16_t* options;
    win::RECT taken;  // in the control's window, which stands at 0, 0
  };
  // At most one side is long, so that no player holds many pixels.
  const Case cases[] = {
      {kMax, kMax, kMax, 1, u":embed:", {P, P, P + S, P + 1}},
      {kMin, kMin, 1, kMax, u":embed:", {-P, -P, -P + 1, -P + S}},
      {kMax, kMin, kMin, kMin, u":embed:", {P, -P, P, -P}},
      {kMin, kMax, kMax, 1, u"", {}},
      {kMax, kMax, kMin, kMax, u":fast:", {}},
  };
  const auto children = [&] {
    std::vector<win::HWND> found;
    win::EnumChildWindows(
        parent,
        [](win::HWND h, win::LPARAM to) {
          reinterpret_cast<std::vector<win::HWND>*>(to)->push_back(h);
          return win::BOOL{1};
        },
        reinterpret_cast<win::LPARAM>(&found));
    return found;
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::u16string player = u"P" + win::utf8ToUtf16(std::to_string(++n));
    SCOPED_TRACE(utf8(player));
    const std::vector<win::HWND> before = children();
    ASSERT_EQ(control->OpenLivePlayer(Bstr(u"C").get(), Bstr(player).get(), Bstr(u"1").get(), c.x, c.y, c.width,
                                      c.height, Bstr(c.options).get()),
              S_OK);
    if (c.options != std::u16string(u":embed:")) continue;
    std::vector<win::HWND> made;
    ASSERT_TRUE(test::pumpUntil([&] {
      made = children();
      std::erase_if(made, [&](win::HWND h) { return std::find(before.begin(), before.end(), h) != before.end(); });
      return !made.empty();
    }));
    win::RECT r{};
    ASSERT_TRUE(win::GetWindowRect(made.front(), &r));
    EXPECT_EQ(r, c.taken);
  }
  EXPECT_EQ(call(u"FormatScalarTime", {Variant(0.0)}).hr, S_OK);
}

// A host name goes on unresolved unless the options ask for ":resolve:":
// the log says so, where the connection would only say the network is
// unreachable.
TEST_F(ControlDispatch, AHostNameWithoutResolveIsSaidToBeLeftUnresolved) {
  const std::string said = " is not an IPv4 address and is not resolved without :resolve:";
  test::LogCapture log;
  const struct {
    const char16_t* method;
    const char* host;
    const char* options;
    int warnings;
  } cases[] = {
      {u"OpenControl", "localhost", "", 1},       {u"OpenControl", "127.0.0.1", "", 0},
      {u"OpenControl", "localhost", ":resolve:", 0}, {u"OpenSimpleConsole", "localhost", "", 1},
      {u"OpenSimpleConsole", "127.0.0.1", "", 0},
  };
  for (const auto& c : cases) {
    log.clear();
    const Outcome out =
        c.method == std::u16string(u"OpenControl")
            ? call(c.method, {text("C"), text(c.host), num(1), text("u"), text("p"), text(c.options), text(""), text("")})
            : call(c.method, {text(c.host), num(1), text("u"), text("p"), text("1"), text(c.options)});
    EXPECT_EQ(out.hr, S_OK) << utf8(c.method) << " " << c.host;
    EXPECT_EQ(log.count(kWarn, std::string("(): RemoteHost ") + c.host + said), c.warnings)
        << utf8(c.method) << " " << c.host << " " << c.options;
  }
  test::pumpFor(200);
}

// Every text and every side argument of every method, as the description
// table names it, is held to its bound before the method runs: at the bound
// it is taken, one past it the call is refused with E_INVALIDARG, a
// sentence naming the argument and the setting, and one WARN. The texts the
// page chooses freely (cookies, hosts, accounts, options, channels) are
// among them, held to their own setting, and so are the sizes of the
// windows it asks for.
TEST_F(ControlDispatch, EveryTextAndSideOfEveryMethodIsRefusedOnePastItsBoundBeforeTheMethodRuns) {
  ::setenv("ZUR_PAGE_NAME_CHARS", "6", 1);
  ::setenv("ZUR_PAGE_TEXT_CHARS", "9", 1);
  ::setenv("ZUR_PAGE_SIDE_PIXELS", "64", 1);
  test::LogCapture log;
  std::map<std::string, TavrelArg> kinds;
  for (const TavrelMethod& m : kTavrelMethodDescriptions) {
    const std::string method = utf8(std::u16string(m.dispatch.name));
    for (std::size_t p = 0; p < m.dispatch.paramCount; ++p) {
      const TavrelParam& param = m.params[p];
      if (param.kind == TavrelArg::Number) continue;
      kinds[param.name] = param.kind;
      const bool isSide = param.kind == TavrelArg::Side, isName = param.kind == TavrelArg::Name;
      const std::size_t most = isSide ? 64 : isName ? 6 : 9;
      const std::string setting = isSide ? "PageSidePixels" : isName ? "PageNameChars" : "PageTextChars";
      const std::string past = std::to_string(most + 1);
      // The other arguments as a page might give them: names of nothing
      // open, empty texts, zeros.
      const auto argsWith = [&](std::size_t size) {
        std::vector<Variant> args;
        for (std::size_t q = 0; q < m.dispatch.paramCount; ++q) {
          if (!isTextArg(m.params[q].kind))
            args.push_back(num(q == p ? static_cast<LONG>(size) : 0));
          else
            args.push_back(text(q == p ? std::string(size, 'x').c_str() : ""));
        }
        return args;
      };
      SCOPED_TRACE(method + " " + param.name);
      log.clear();
      const Outcome refused = call(m.dispatch.dispid, argsWith(most + 1));
      EXPECT_EQ(refused.hr, E_INVALIDARG);
      EXPECT_EQ(refused.description,
                std::string(param.name) + " is " + past +
                    (isSide ? " pixels; a window a page asks for may be at most " + std::to_string(most) +
                                  " pixels wide or tall (" + setting + ")."
                            : " characters long; a " + std::string(isName ? "name" : "text") +
                                  " a page gives may have at most " + std::to_string(most) + " (" + setting + ")."));
      EXPECT_EQ(log.count(kWarn, "Tavrel of a client in this process: " + method + "() refused: " + param.name +
                                     " is " + past + (isSide ? " pixels" : " characters long") + ", past " + setting +
                                     " " + std::to_string(most)),
                1);
      const Outcome at = call(m.dispatch.dispid, argsWith(most));
      EXPECT_EQ(at.description.find(isSide ? "pixels" : "characters long"), std::string::npos) << at.description;
    }
  }
  for (const char* text : {"Cookie", "RemoteHost", "UserName", "Password", "Options", "EventOptions", "Channel",
                           "Command", "Value", "Lang"})
    EXPECT_EQ(kinds.at(text), TavrelArg::Text) << text;
  for (const char* name : {"Control", "Player", "Query", "CallbackFunc"}) EXPECT_EQ(kinds.at(name), TavrelArg::Name) << name;
  for (const char* side : {"width", "height"}) EXPECT_EQ(kinds.at(side), TavrelArg::Side) << side;
  ::unsetenv("ZUR_PAGE_NAME_CHARS");
  ::unsetenv("ZUR_PAGE_TEXT_CHARS");
  ::unsetenv("ZUR_PAGE_SIDE_PIXELS");
  test::pumpFor(100);
}

// A character is what the page's author counts: a letter outside the
// Basic Multilingual Plane is one, though UTF-16 gives it two units, and so
// is a surrogate alone.
TEST_F(ControlDispatch, ABoundCountsCharactersNotUtf16Units) {
  ::setenv("ZUR_PAGE_NAME_CHARS", "4", 1);
  const std::string grin = "\xF0\x9F\x98\x80";
  const auto openNamed = [&](const Variant& name) {
    return call(u"OpenControl", {name, text("127.0.0.1"), num(1), text("u"), text("p"), text(""), text(""), text("")});
  };
  EXPECT_EQ(openNamed(text((grin + grin + grin + grin).c_str())).hr, S_OK);
  const Outcome five = openNamed(text((grin + grin + grin + grin + grin).c_str()));
  EXPECT_EQ(five.hr, E_INVALIDARG);
  EXPECT_EQ(five.description, "Control is 5 characters long; a name a page gives may have at most 4 (PageNameChars).");
  EXPECT_EQ(openNamed(Variant(std::u16string_view(u"ab\xD800" u"c"))).hr, S_OK) << "a lone surrogate is one";
  EXPECT_EQ(openNamed(Variant(std::u16string_view(u"ab\xD800" u"cd"))).hr, E_INVALIDARG);
  ::unsetenv("ZUR_PAGE_NAME_CHARS");
  test::pumpFor(100);
}

// A bound of 0, below, or no count at all refuses every call it bounds: such
// a value is said once, in the words of what it counts, and the default
// holds meanwhile.
TEST_F(ControlDispatch, ABoundThatIsNoCountOfOneOrMoreIsSaidOnceAndItsDefaultHolds) {
  test::LogCapture log;
  for (const char* bad : {"0", "-7", "many"}) {
    SCOPED_TRACE(bad);
    ::setenv("ZUR_PAGE_NAME_CHARS", bad, 1);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(call(u"OpenControl",
                     {text("C"), text("127.0.0.1"), num(1), text("u"), text("p"), text(""), text("onEvent"), text("")})
                    .hr,
                S_OK);
    EXPECT_EQ(log.count(kWarn, std::string("setting PageNameChars: ") + bad +
                                   " is not a number of characters of 1 or more; 1024 is used"),
              1);
  }
  ::unsetenv("ZUR_PAGE_NAME_CHARS");
  test::pumpFor(100);
}

// Queries wait in their queue for the login (here, one that never comes)
// up to the bound; one more is refused, and those waiting stay. A queue
// opened again, or gone with its control, counts the queries that went with
// it in one WARN.
TEST_F(ControlDispatch, AQueryQueueHoldsItsBoundOfQueriesAndCountsThoseThatGoWithIt) {
  ::setenv("ZUR_QUERIES_WAITING", "3", 1);
  test::LogCapture log;
  ASSERT_EQ(call(u"OpenControl", {text("C"), text("127.0.0.1"), num(1), text("u"), text("p"), text(""), text(""), text("")})
                .hr,
            S_OK);
  const auto openQueue = [&](const char* name) { return call(u"OpenQueryQueue", {text("C"), text(name), text("onQuery"), text("")}); };
  const auto query = [&](const char* queue) {
    return call(u"QueryEvent", {text(queue), text("cookie"), text(""), Variant(0.0), Variant(0.0)});
  };
  ASSERT_EQ(openQueue("Q").hr, S_OK);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(query("Q").hr, S_OK) << i;
  const Outcome past = query("Q");
  EXPECT_EQ(past.hr, E_OUTOFMEMORY);
  EXPECT_EQ(past.description, "Query queue \"Q\" has 3 queries waiting, the most it may (QueriesWaiting); give this "
                              "one once one of them has run.");
  EXPECT_EQ(log.count(kWarn, "Tavrel of a client in this process: QueryEvent() refused: query queue Q has 3 queries "
                             "waiting, the most QueriesWaiting allows"),
            1);

  ASSERT_EQ(openQueue("Q").hr, S_OK);
  EXPECT_EQ(log.count(kWarn, "Tavrel of a client in this process queries: its name was opened again before 3 queries "
                             "waiting had run; they were not run: query queue Q 3"),
            1);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(query("Q").hr, S_OK) << "a queue opened again starts empty";
  ASSERT_EQ(openQueue("R").hr, S_OK);
  EXPECT_EQ(query("R").hr, S_OK);
  control_.reset();
  EXPECT_EQ(log.count(kWarn, "Tavrel of a client in this process queries: the control went before 3 queries waiting "
                             "had run; they were not run: query queue Q 2, query queue R 1"),
            1);
  EXPECT_EQ(log.count(kWarn, "queries waiting had run"), 2);
  ::unsetenv("ZUR_QUERIES_WAITING");
}

// Controls, players and query queues open under new names up to the
// bound; one more is refused before anything is let go, and a name already
// open may always be opened again, since what opens takes its place.
TEST_F(ControlDispatch, ATavrelHoldsItsBoundOfControlsPlayersAndQueuesOpen) {
  ::setenv("ZUR_CONTROL_NAMES_OPEN", "3", 1);
  test::LogCapture log;
  const auto control = [&](const char* name) {
    return call(u"OpenControl", {text(name), text("127.0.0.1"), num(1), text("u"), text("p"), text(""), text(""), text("")});
  };
  const auto player = [&](const char* name) {
    return call(u"OpenLivePlayer", {text("C"), text(name), text("1"), num(0), num(0), num(64), num(48), text("")});
  };
  const auto queue = [&](const char* name) { return call(u"OpenQueryQueue", {text("C"), text(name), text("onQuery"), text("")}); };
  ASSERT_EQ(control("C").hr, S_OK);
  ASSERT_EQ(queue("Q").hr, S_OK);
  ASSERT_EQ(player("P").hr, S_OK);
  const std::string refused = "This Tavrel holds 3 controls, players and query queues open, the most it may "
                              "(ControlNamesOpen); open this one under a name already open, or on another Tavrel.";
  for (const Outcome& past : {player("P2"), queue("R"), control("D")}) {
    EXPECT_EQ(past.hr, E_OUTOFMEMORY);
    EXPECT_EQ(past.description, refused);
  }
  EXPECT_EQ(log.count(kWarn, "controls, players and query queues are open, the most ControlNamesOpen allows"), 3);
  // What was open stays: the queue still takes queries.
  EXPECT_EQ(call(u"QueryEvent", {text("Q"), text("c"), text(""), Variant(0.0), Variant(0.0)}).hr, S_OK);
  EXPECT_EQ(player("P").hr, S_OK);
  EXPECT_EQ(queue("Q").hr, S_OK);
  EXPECT_EQ(control("Q").hr, S_OK) << "a control in the place of the queue";
  EXPECT_EQ(control("C").hr, S_OK);
  ::unsetenv("ZUR_CONTROL_NAMES_OPEN");
  test::pumpFor(200);
}

}  // namespace
}  // namespace ks
