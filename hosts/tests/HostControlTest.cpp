// The host control in process, as a page meets it: loaded by class id from
// libbrenmor.so, hosting a live-view control (a fake of the tests, put in
// the in-process class table under the hosted class id) or the web-client
// control of the tests (libks_web_client_test.so, registered), one at a
// time; forwarding, failures of the hosted control, re-fired events, the
// host's window; and what registering both libraries writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Dastrel/interfaces/ITavrel.h"
#include "hosts/interfaces/IForvick.h"
#include "hosts/interfaces/IVnHostControl.h"
#include "hosts/quillet/CQuillet.h"
#include "hosts/tests/programs/CallText.h"
#include "platform/com/ClientSite.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/InprocServer.h"
#include "platform/com/Registration.h"
#include "platform/gfx/window/Window.h"
#include "platform/registry/Registry.h"
#include "testsupport/ChildProgram.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempRegistry.h"

namespace ks {
namespace {

using namespace com;
using test::kInfo;

// The macro has to expand to a string literal, because the path is joined from adjacent literals
// at compile time. The registration test compares the registered server with these strings
// exactly, so they must be spelled the way registration records them.
const std::string kBrenmorPath = KS_HOST_LIBRARY_DIR "/libbrenmor.so";
const std::string kQuilletPath = KS_HOST_LIBRARY_DIR "/libquillet.so";
const std::string kWebClientPath = KS_HOST_LIBRARY_DIR "/libks_web_client_test.so";

// What the fake live-view control lacks, to fail one step of the hosting.
struct FakeLiveViewTraits {
  // Cases set these by position, in the order live view, OLE window, window. With `{true, false,
  // true}` only the IOleWindow query is refused, and the window itself still exists.
  bool liveView = true;
  bool oleWindow = true;
  bool window = true;
};

// The live-view control the host creates: records each call, answers the
// two scalar-time methods and `nextResult`, fires EventCallback on demand.
class FakeLiveView final
    : public ComObject<DispatchImpl<ITavrel, kTavrelTable>, IConnectionPointContainer, IOleWindow, IOleObject>,
      private win::WindowProc {
 public:
  // Static, so a test can still read the record after the host has released the fake that made it.
  // One list serves successive fakes. SetUp resets `calls`, `made` and `nextResult` but not
  // `alive`, which TearDown expects to be back at zero.
  static inline std::vector<std::string> calls;
  static inline int alive = 0;
  static inline int made = 0;
  // A plain pointer that holds no reference. It is null once the newest fake has died, so a test
  // takes what it needs from it before making the host switch controls.
  static inline FakeLiveView* last = nullptr;
  // Used up by the next recorded call, whichever fake receives it, so it can be set before that
  // fake exists.
  static inline HRESULT nextResult = S_OK;

  explicit FakeLiveView(FakeLiveViewTraits traits) : traits_(traits) {
    ++alive;
    ++made;
    last = this;
    // The fake is the window's own procedure, so the window must not outlive it. Its place, 10, 10
    // and 50 by 50, differs from the one the window test expects later, so a hosted window that
    // was never moved shows up.
    if (traits_.window) hwnd_ = win::CreateWindowExW(0, nullptr, u"fake", 0, 10, 10, 50, 50, 0, this);
  }

  // Hides an interface the class really has, as the traits ask, and nulls the out pointer as COM
  // requires of a failed query. Everything else goes to the base class.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if ((iid == ITavrel::kIid && !traits_.liveView) || (iid == IOleWindow::kIid && !traits_.oleWindow)) {
      if (out) *out = nullptr;
      return E_NOINTERFACE;
    }
    return ComObject::QueryInterface(iid, out);
  }

  HRESULT SetLanguage(BSTR Lang) override { return told("SetLanguage", Lang); }
  HRESULT OpenSimpleConsole(BSTR RemoteHost, LONG Port, BSTR UserName, BSTR Password, BSTR Channel,
                            BSTR Options) override {
    return told("OpenSimpleConsole", RemoteHost, Port, UserName, Password, Channel, Options);
  }
  HRESULT OpenControl(BSTR Control, BSTR RemoteHost, LONG Port, BSTR UserName, BSTR Password, BSTR Options,
                      BSTR CallbackFunc, BSTR EventOptions) override {
    return told("OpenControl", Control, RemoteHost, Port, UserName, Password, Options, CallbackFunc, EventOptions);
  }
  HRESULT OpenLivePlayer(BSTR Control, BSTR Player, BSTR Channel, LONG x, LONG y, LONG width, LONG height,
                         BSTR Options) override {
    return told("OpenLivePlayer", Control, Player, Channel, x, y, width, height, Options);
  }
  HRESULT PtzControl(BSTR Control, BSTR Channel, BSTR Command, LONG Value, LONG dx, LONG dy) override {
    return told("PtzControl", Control, Channel, Command, Value, dx, dy);
  }
  HRESULT DriverControl(BSTR Control, BSTR Channel, BSTR Command, BSTR Value) override {
    return told("DriverControl", Control, Channel, Command, Value);
  }
  HRESULT ChannelControl(BSTR Control, BSTR Channel, BSTR Command, BSTR Value) override {
    return told("ChannelControl", Control, Channel, Command, Value);
  }
  HRESULT ParseScalarTime(LONG year, LONG month, LONG day, LONG hour, LONG minute, LONG second,
                          VARIANT* pv) override {
    // The out value is set whatever `nextResult` says, so only the returned HRESULT tells of a
    // failure.
    pv->vt = VT_R8;
    pv->dblVal = 42.5;
    return told("ParseScalarTime", year, month, day, hour, minute, second);
  }
  HRESULT FormatScalarTime(double pv, VARIANT* pstr) override {
    pstr->vt = VT_BSTR;
    // A newly allocated string; it belongs to the caller along with the VARIANT.
    pstr->bstrVal = bstrFromUtf8("2016-09-10 4:5:3");
    return told("FormatScalarTime", pv);
  }
  HRESULT OpenQueryQueue(BSTR Control, BSTR Query, BSTR CallbackFunc, BSTR Options) override {
    return told("OpenQueryQueue", Control, Query, CallbackFunc, Options);
  }
  HRESULT QueryEvent(BSTR Query, BSTR Cookie, BSTR Channel, double StartTime, double EndTime) override {
    return told("QueryEvent", Query, Cookie, Channel, StartTime, EndTime);
  }

  // A host has to ask for the event interface by its id, since listing the connection points is
  // refused.
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    ConnectionPoint* points[] = {&events_};
    return findConnectionPoint(points, iid, out);
  }
  HRESULT GetWindow(win::HWND* window) override {
    *window = hwnd_;
    // With the `window` trait off the handle stays 0 and the answer is E_FAIL, the 0x80004005 that
    // the "no window" case looks for in the log.
    return hwnd_ ? S_OK : E_FAIL;
  }
  HRESULT SetClientSite(IDispatch* site) override {
    site_ = ComPtr<IDispatch>(site);
    return S_OK;
  }
  HRESULT GetClientSite(IDispatch** site) override {
    *site = ComPtr<IDispatch>(site_).detach();
    // The line above copies the stored pointer and detaches the copy, so the caller receives a
    // reference of its own to release. With no site set it gets null and E_FAIL.
    return *site ? S_OK : E_FAIL;
  }
  // What a control in another process may go on holding after the host
  // let it go: the site it was given, or the sink of its events.
  ComPtr<IDispatch> site() const { return site_; }
  // Gives the first advised sink, or a null pointer when nobody is advised. After hosting, this is
  // the event receiver the host put there.
  ComPtr<IDispatch> eventSink() const {
    const auto sinks = events_.sinks();
    return sinks.empty() ? ComPtr<IDispatch>() : sinks.front();
  }

  // EventCallback with the control's own event VARIANT; what firing gave.
  HRESULT fire() {
    // The argument is a reference to the `event` member, not a copy, so a sink can compare
    // addresses to prove that the same VARIANT came through.
    Variant arg = Variant::byRef(&event);
    return events_.fire(kEventCallbackDispid, std::span<VARIANT>(static_cast<VARIANT*>(&arg), 1));
  }
  win::HWND hwnd() const { return hwnd_; }

  Variant event = Variant::fromUtf8("the event object");

 protected:
  ~FakeLiveView() override {
    --alive;
    // Guarded because a newer fake may already have taken over `last`; its pointer must survive
    // the end of an older one.
    if (last == this) last = nullptr;
    events_.clear();
    // Destroying the window calls `windowProc` on this object, so it has to happen here, while the
    // members still exist. If the window was destroyed earlier, WM_NCDESTROY has already set
    // `hwnd_` to 0 and nothing is destroyed twice.
    if (hwnd_ && win::IsWindow(hwnd_)) win::DestroyWindow(hwnd_);
  }

 private:
  template <typename... A>
  HRESULT told(const char* method, A... args) {
    // The call is recorded before its result is chosen, so a call told to fail still appears in
    // `calls`. The exchange puts S_OK back, which limits a prepared failure to one call.
    calls.push_back(test::callText(method, args...));
    return std::exchange(nextResult, S_OK);
  }
  win::LRESULT windowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override {
    // WM_NCDESTROY is the last message a window gets. Forgetting the handle here keeps `GetWindow`
    // and the destructor from using a dead one, whoever destroyed the window.
    if (msg == win::WM_NCDESTROY) hwnd_ = 0;
    return win::DefWindowProc(hwnd, msg, wParam, lParam);
  }

  FakeLiveViewTraits traits_;
  ComPtr<IDispatch> site_;
  ConnectionPoint events_{kTavrelEventsIid, this};
  win::HWND hwnd_ = 0;
};

// A page's sink on the host's events: what each event's argument pointed
// to, and its text; answers `result`.
class RecordingSink final : public PlainDispatch {
 public:
  explicit RecordingSink(HRESULT result = S_OK) : result_(result) {}
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    // Another event id or argument count is answered with an error and leaves no record, so the
    // tests' comparisons of `texts` and `targets` cover well-formed events only.
    if (id != kEventCallbackDispid || params->cArgs != 1) return DISP_E_MEMBERNOTFOUND;
    const VARIANT& a = params->rgvarg[0];
    EXPECT_EQ(a.vt, VT_BYREF | VT_VARIANT);
    targets.push_back(a.pvarVal);
    // The text is read during the call, while the VARIANT is sure to exist. A null target or one
    // that is not a string is recorded as an empty text.
    texts.push_back(a.pvarVal && a.pvarVal->vt == VT_BSTR ? utf8FromBstr(a.pvarVal->bstrVal) : "");
    return result_;
  }
  // Kept for comparing addresses only; the VARIANTs belong to whoever fired the event and may be
  // gone later.
  std::vector<const VARIANT*> targets;
  std::vector<std::string> texts;

 private:
  HRESULT result_;
};

// Gives each test a host made by class id, with the fake ready under the hosted class id and the
// web-client control registered. No hosted control exists yet: the host makes one when a forwarded
// method first needs it, which is why tests can change the fake after SetUp.
class HostControl : public test::TempRegistryTest {
 protected:
  void SetUp() override {
    TempRegistryTest::SetUp();
    ::setenv("APPDATA", path("data").c_str(), 1);
    // The host's log file lies in this folder under APPDATA, so the variable and the folder are
    // both in place before a library is loaded.
    std::filesystem::create_directories(path("data/Vantorel"));
    FakeLiveView::calls.clear();
    FakeLiveView::made = 0;
    FakeLiveView::nextResult = S_OK;
    // The second argument chooses the direction: false registers the library, true unregisters it.
    ASSERT_EQ(registerInprocLibrary(kBrenmorPath, false), S_OK);
    ASSERT_EQ(registerInprocLibrary(kWebClientPath, false), S_OK);
    useFake({});
    ASSERT_EQ(CoCreateInstance(kVnHostControlClsid, nullptr, CLSCTX_INPROC_SERVER, IVnHostControl::kIid,
                               host.putVoid()),
              S_OK);
  }
  void TearDown() override {
    // Letting the host go comes first, because it holds the hosted control. Only then does a count
    // of living fakes other than zero mean that a reference was leaked.
    host.reset();
    revokeClass(kHostedLiveViewClsid);
    EXPECT_EQ(FakeLiveView::alive, 0);
    TempRegistryTest::TearDown();
  }
  void useFake(FakeLiveViewTraits traits) {
    // The factory runs later, when the host creates its control, so it captures the traits by
    // value. A second call of `useFake` is preceded by `revokeClass` in the tests that change the
    // traits.
    registerClass(kHostedLiveViewClsid, [traits](REFIID iid, void** out) {
      // The cast goes through ITavrel because the fake inherits IUnknown by several interfaces and
      // a direct cast would be ambiguous. The local pointer keeps the fake alive during the query;
      // if the query is refused, the fake dies with it.
      ComPtr<IUnknown> fake(static_cast<IUnknown*>(static_cast<ITavrel*>(new FakeLiveView(traits))));
      return fake->QueryInterface(iid, out);
    });
  }
  // A sink advised on the host's `_ITavrelEvents`.
  ComPtr<RecordingSink> advise(HRESULT result = S_OK) {
    ComPtr<RecordingSink> sink(new RecordingSink(result));
    ComPtr<IConnectionPointContainer> points;
    ComPtr<IConnectionPoint> point;
    // EXPECT rather than ASSERT, since GoogleTest's ASSERT macros need a function returning void.
    EXPECT_EQ(host.as(points), S_OK);
    EXPECT_EQ(points->FindConnectionPoint(kTavrelEventsIid, point.put()), S_OK);
    // The cookie is dropped, so a sink advised here is never unadvised by the test and stays
    // connected while the host lives.
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(static_cast<IDispatch*>(sink.get()), &cookie), S_OK);
    return sink;
  }
  HRESULT call(const char16_t* name, std::vector<Variant> args, VARIANT* result = nullptr) {
    // These are shallow copies that borrow the strings owned by `args`, which lives until the call
    // returns. Arguments are listed in the order of the method's parameters, not in the reversed
    // order that DISPPARAMS uses.
    std::vector<VARIANT> raw(args.begin(), args.end());
    return dispatchCallByName(host.get(), name, raw, result);
  }

  ComPtr<IVnHostControl> host;
};

TEST_F(HostControl, SwitchesBetweenTheTwoKindsOneHostedControlAtATime) {
  test::LogCapture log;
  ComPtr<RecordingSink> sink = advise();
  const Bstr en = Bstr::fromUtf8("En");
  const Bstr options = Bstr::fromUtf8(":x:");

  ASSERT_EQ(host->SetLanguage(en.get()), S_OK);
  ASSERT_EQ(host->SetLanguage(en.get()), S_OK);
  EXPECT_EQ(FakeLiveView::made, 1) << "the same kind is reused";
  // Taken now, because `last` becomes null when the fake goes; the handle's value is still needed
  // to ask whether the window exists.
  const win::HWND first = FakeLiveView::last->hwnd();

  // A "Sulvane_" method needs the other kind of control, so this call makes the host release the
  // fake and its window first. The web-client control reports the call as an event, with doubles
  // printed to six decimals.
  ASSERT_EQ(host->Sulvane_PlaySeek(1.5, options.get()), S_OK);
  EXPECT_EQ(FakeLiveView::alive, 0) << "the live-view control is let go";
  EXPECT_FALSE(win::IsWindow(first));
  EXPECT_EQ(sink->texts, (std::vector<std::string>{"PlaySeek(1.500000, :x:)"})) << "the web-client control's event";

  ASSERT_EQ(host->SetLanguage(en.get()), S_OK);
  // Coming back does not revive the first fake: a second one is made, and only that one is alive.
  EXPECT_EQ(FakeLiveView::made, 2);
  EXPECT_EQ(FakeLiveView::alive, 1);
  EXPECT_EQ(FakeLiveView::calls, (std::vector<std::string>{"SetLanguage(En)", "SetLanguage(En)", "SetLanguage(En)"}));
  // Three controls were initialised: live view, web client, live view. Two were closed on the way,
  // one at each switch, and the third is still hosted. The repeated SetLanguage adds nothing to
  // either count.
  EXPECT_EQ(log.count(kInfo, " initControl(): OK: "), 3);
  EXPECT_EQ(log.count(kInfo, " CloseWindow: "), 2);
  EXPECT_EQ(log.count(kInfo, " Component Window: "), 3);
}

// By name through IDispatch, as a page calls: arguments arrive unchanged,
// out values come back, the hosted control's errors pass through.
TEST_F(HostControl, ForwardsEveryMethodWithItsArgumentsAndResult) {
  ComPtr<RecordingSink> sink = advise();
  auto s = [](const char* t) { return Variant::fromUtf8(t); };
  auto i = [](LONG v) { return Variant(v); };
  auto d = [](double v) { return Variant(v); };
  struct Case {
    const char16_t* method;
    std::vector<Variant> args;
    std::string reached;  // by the live-view control, or in the web-client control's event
  };
  // The live-view methods come first and the "Sulvane_" ones after them, so the loop makes the
  // host switch kinds just once. The expected texts carry no prefix: `Sulvane_PlaySeek` reaches
  // its control as `PlaySeek`.
  const std::vector<Case> cases = {
      {u"SetLanguage", {s("Cht")}, "SetLanguage(Cht)"},
      {u"OpenSimpleConsole", {s("h"), i(3557), s("u"), s("p"), s("1"), s(":o:")},
       "OpenSimpleConsole(h, 3557, u, p, 1, :o:)"},
      {u"OpenControl", {s("C1"), s("h"), i(1), s("u"), s("p"), s(""), s("cb"), s(":conn:")},
       "OpenControl(C1, h, 1, u, p, , cb, :conn:)"},
      {u"OpenLivePlayer", {s("C1"), s("P1"), s("2"), i(1), i(2), i(3), i(4), s(":fast:")},
       "OpenLivePlayer(C1, P1, 2, 1, 2, 3, 4, :fast:)"},
      {u"PtzControl", {s("C1"), s("1"), s("left"), i(3), i(4), i(-5)}, "PtzControl(C1, 1, left, 3, 4, -5)"},
      {u"DriverControl", {s("C1"), s("2"), s("reboot"), s("now")}, "DriverControl(C1, 2, reboot, now)"},
      {u"ChannelControl", {s("C1"), s("1"), s(""), s("")}, "ChannelControl(C1, 1, , )"},
      {u"ParseScalarTime", {i(2016), i(9), i(10), i(4), i(5), i(3)}, "ParseScalarTime(2016, 9, 10, 4, 5, 3)"},
      {u"FormatScalarTime", {d(1.25)}, "FormatScalarTime(1.250000)"},
      {u"OpenQueryQueue", {s("C1"), s("Q1"), s("cb"), s("")}, "OpenQueryQueue(C1, Q1, cb, )"},
      {u"QueryEvent", {s("Q1"), s("k"), s("3"), d(1.5), d(2.5)}, "QueryEvent(Q1, k, 3, 1.500000, 2.500000)"},
      {u"Sulvane_OpenSimpleConsole", {s("h"), i(80), s("u"), s("p"), s("4"), s("")},
       "OpenSimpleConsole(h, 80, u, p, 4, )"},
      {u"Sulvane_TakeJPEGSnapshot", {s("/tmp/x.jpg"), s("")}, "TakeJPEGSnapshot(/tmp/x.jpg, )"},
      {u"Sulvane_SerialPtzControl", {s("up"), i(1), i(2)}, "SerialPtzControl(up, 1, 2)"},
      {u"Sulvane_OpenFullConsole", {s("h"), i(81), s(":f:")}, "OpenFullConsole(h, 81, :f:)"},
      {u"Sulvane_OpenFullConsole2", {s("h"), i(82), s("u"), s("p"), s("sso"), s("")},
       "OpenFullConsole2(h, 82, u, p, sso, )"},
      {u"Sulvane_PlaySeek", {d(7.0), s("")}, "PlaySeek(7.000000, )"},
      {u"Sulvane_ParseScalarTime", {i(2024), i(1), i(2), i(0), i(0), i(0)}, "ParseScalarTime(2024, 1, 2, 0, 0, 0)"},
      {u"Sulvane_PlayerControl", {s("P"), s("1"), d(3.0), s("")}, "PlayerControl(P, 1, 3.000000, )"},
      {u"Sulvane_ChangeLayout", {s("2x2"), s("")}, "ChangeLayout(2x2, )"},
  };
  for (const Case& c : cases) {
    // Both records are emptied each round, so the comparison with a single expected entry also
    // proves that the method was forwarded once.
    FakeLiveView::calls.clear();
    sink->texts.clear();
    Variant result;
    const std::u16string name(c.method);
    ASSERT_EQ(call(c.method, c.args, &result), S_OK) << c.reached;
    // The prefix decides which record to check. OpenSimpleConsole exists for both kinds, and its
    // two cases differ in their arguments.
    const bool web = name.starts_with(u"Sulvane_");
    EXPECT_EQ(web ? sink->texts : FakeLiveView::calls, std::vector<std::string>{c.reached}) << c.reached;
    if (name == u"ParseScalarTime") {
      EXPECT_EQ(result.dblVal, 42.5);
    } else if (name == u"FormatScalarTime") {
      EXPECT_EQ(utf8FromBstr(result.bstrVal), "2016-09-10 4:5:3");
    } else if (name == u"Sulvane_ParseScalarTime") {
      // The digits are those of the date passed in, 2024, 01 and 02. The number is unlike the
      // fake's 42.5, so a result from the wrong control would be noticed.
      EXPECT_EQ(result.dblVal, 20240102.0);
    }
  }
  // The web-client control is hosted at this point, so the next call brings in a new fake. The
  // prepared failure is static and waits for it, and the host must return the same code rather
  // than one of its own.
  FakeLiveView::nextResult = hresult(0x80070005u);
  EXPECT_EQ(call(u"DriverControl", {s("C1"), s("1"), s("x"), s("y")}), hresult(0x80070005u));
  EXPECT_EQ(call(u"NoSuchMethod", {}), DISP_E_UNKNOWNNAME);
}

// Each step that can fail, then the host goes on once the control is there.
TEST_F(HostControl, AHostedControlThatCannotBeHostedGivesInvalidArgAndTheHostGoesOn) {
  struct Case {
    const char* what;
    bool registered;
    FakeLiveViewTraits traits;
    const char* info;
    const char* told;  // in the caller's EXCEPINFO
  };
  // Each case breaks one step. The first leaves the class out of the in-process table; the others
  // switch off one trait each. The numbers in the log texts are the HRESULTs of the failing step,
  // such as 0x80004002 for E_NOINTERFACE.
  const Case cases[] = {
      {"no such class", false, {}, " CreateControlWindow(): AtlAxCreateControlEx: 0x80040154",
       "could not be made: REGDB_E_CLASSNOTREG; the live-view control is not registered: run tavrel -RegServer"},
      {"no window interface", true, {true, false, true}, " QueryInterface of IOleWindow failed: 0x80004002",
       "has no window interface: E_NOINTERFACE"},
      {"no window", true, {true, true, false}, " IOleWindow.GetWindow() failed: 0x80004005", "has no window: E_FAIL"},
      {"not a live-view control", true, {false, true, true}, " QueryInterface of ITavrel failed: 0x80004002",
       "has no ITavrel: E_NOINTERFACE"},
  };
  for (const Case& c : cases) {
    // Takes away the fake of SetUp or of the previous case. In the first case nothing replaces it,
    // so creation by class id has to fail.
    revokeClass(kHostedLiveViewClsid);
    if (c.registered) useFake(c.traits);
    // A new capture for each case, so a line logged for an earlier case cannot satisfy this one.
    test::LogCapture log;
    Variant arg = Variant::fromUtf8("En");
    EXCEPINFO e;
    DISPPARAMS params{&arg, nullptr, 1, 0};
    // Invoked directly instead of through `call`, because the test needs the EXCEPINFO. The result
    // is E_INVALIDARG whichever step failed; only the log line and the description tell the steps
    // apart.
    EXPECT_EQ(host->Invoke(5, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, &e, nullptr),
              E_INVALIDARG)
        << c.what;
    EXPECT_TRUE(log.contains(kInfo, c.info)) << c.what;
    EXPECT_NE(utf8FromBstr(e.bstrDescription).find(c.told), std::string::npos) << utf8FromBstr(e.bstrDescription);
    // The strings in an EXCEPINFO belong to the caller, so they are released before the next case.
    clearExcepInfo(&e);
    // A control that could not be hosted must not receive the method either.
    EXPECT_TRUE(FakeLiveView::calls.empty()) << c.what;
  }
  const Bstr en = Bstr::fromUtf8("En");
  useFake({});
  // The same host object is used as in the failures above, so a failed attempt must leave nothing
  // behind that blocks the next one.
  EXPECT_EQ(host->SetLanguage(en.get()), S_OK);
  EXPECT_EQ(FakeLiveView::calls, std::vector<std::string>{"SetLanguage(En)"});
}

TEST_F(HostControl, AnEventReachesEverySinkWithTheSameArgumentAndTheLastFailureComesBack) {
  ComPtr<RecordingSink> first = advise();
  // The failing sink is advised between two that succeed. This shows that a failure does not stop
  // the event from reaching the others and that a later S_OK does not hide it.
  ComPtr<RecordingSink> failing = advise(hresult(0x80004005u));
  ComPtr<RecordingSink> last = advise();
  ASSERT_EQ(host->SetLanguage(Bstr::fromUtf8("En").get()), S_OK);
  test::LogCapture log;
  // Valid only because the SetLanguage above made the host create the control and advise its
  // receiver on it.
  FakeLiveView* control = FakeLiveView::last;
  // The event runs from the fake to the host's receiver and on to the three sinks, and the sinks'
  // failure returns by the same way.
  EXPECT_EQ(control->fire(), hresult(0x80004005u));
  for (RecordingSink* sink : {first.get(), failing.get(), last.get()}) {
    EXPECT_EQ(sink->targets, std::vector<const VARIANT*>{&control->event}) << "the hosted control's own VARIANT";
  }
  EXPECT_EQ(last->texts, std::vector<std::string>{"the event object"});
  // Logged once for the event, not once for each of the three sinks.
  EXPECT_EQ(log.count(kInfo, " EventCallback()"), 1);
  EXPECT_TRUE(log.contains(kInfo, " Fire_EventCallback() failed: E_FAIL"));
}

TEST_F(HostControl, TheEventReceiverRefusesAnEventWithoutItsArgument) {
  ComPtr<RecordingSink> sink = advise();
  ASSERT_EQ(host->SetLanguage(Bstr::fromUtf8("En").get()), S_OK);
  // This is the object the host advised on the control's events. Calling it directly allows
  // malformed calls that `fire` cannot make.
  ComPtr<IDispatch> receiver = FakeLiveView::last->eventSink();
  ASSERT_TRUE(receiver);
  // Passed below as a plain string VARIANT, not by reference. The sink expects VT_BYREF |
  // VT_VARIANT and still reads "e", so the receiver must hand on a reference to it.
  Variant event = Variant::fromUtf8("e");
  struct Case {
    const char* what;
    DISPPARAMS params;
    bool null;
    HRESULT hr;
  };
  // Each refusal has its own code: a null DISPPARAMS, a count of zero, and a count of one with a
  // null array. The last must be caught before the array is read.
  const Case cases[] = {
      {"no parameters at all", {}, true, DISP_E_BADVARTYPE},
      {"no argument", {nullptr, nullptr, 0, 0}, false, DISP_E_BADPARAMCOUNT},
      {"one argument without its array", {nullptr, nullptr, 1, 0}, false, E_INVALIDARG},
      {"the argument", {&event, nullptr, 1, 0}, false, S_OK},
  };
  // Copied, because Invoke takes a DISPPARAMS that is not const.
  for (Case c : cases) {
    EXPECT_EQ(receiver->Invoke(kEventCallbackDispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                               c.null ? nullptr : &c.params, nullptr, nullptr, nullptr),
              c.hr)
        << c.what;
  }
  EXPECT_EQ(sink->texts, std::vector<std::string>{"e"}) << "only the well-formed event is fired again";
}

// The hosted control (in another process, in the end) may hold the site or
// the event receiver the host gave it after the host is gone; the library
// whose code they are must stay loaded until they go.
TEST_F(HostControl, TheLibraryStaysLoadedWhileAHostedControlHoldsItsSiteOrReceiver) {
  for (const bool site : {true, false}) {
    SCOPED_TRACE(site ? "the site" : "the event receiver");
    // The first round uses the host from SetUp and releases it, so the second round has to make a
    // new one.
    if (!host)
      ASSERT_EQ(CoCreateInstance(kVnHostControlClsid, nullptr, CLSCTX_INPROC_SERVER, IVnHostControl::kIid,
                                 host.putVoid()),
                S_OK);
    ASSERT_EQ(host->SetLanguage(Bstr::fromUtf8("En").get()), S_OK);
    // A counted reference of the test's own. It stands in for a control that keeps the object
    // after the host has let go.
    ComPtr<IDispatch> held = site ? FakeLiveView::last->site() : FakeLiveView::last->eventSink();
    ASSERT_TRUE(held);
    // Counted while the host is in use, as the figure both later checks start from.
    const std::size_t loaded = loadedInprocLibraryCount();
    host.reset();
    // With the fake gone too, `held` is the only thing that can still keep the library loaded.
    ASSERT_EQ(FakeLiveView::alive, 0);
    // Asks COM to unload every library that says it is no longer in use; the host library must not
    // say so yet.
    CoFreeUnusedLibraries();
    if (loadedInprocLibraryCount() != loaded) {
      // Its code is gone: letting it go now would run unmapped code.
      held.detach();
      FAIL() << "the host library was unloaded under an object of its own";
    }
    held.reset();
    CoFreeUnusedLibraries();
    // One fewer than before: releasing the last object allows the host library, and no other, to
    // be unloaded.
    EXPECT_EQ(loadedInprocLibraryCount(), loaded - 1) << "the library is unloaded once nothing of it is held";
  }
}

TEST_F(HostControl, TheHostsWindowPlacesTheHostedWindowAndItsEndLetsTheControlGo) {
  ComPtr<IOleWindow> window;
  ASSERT_EQ(host.as(window), S_OK);
  win::HWND own = 0;
  // Asked before any control is hosted: the host's window does not wait for the first forwarded
  // method.
  ASSERT_EQ(window->GetWindow(&own), S_OK);
  ASSERT_EQ(host->SetLanguage(Bstr::fromUtf8("En").get()), S_OK);
  const win::HWND hosted = FakeLiveView::last->hwnd();

  ASSERT_TRUE(win::SetWindowPos(own, 0, 0, 0, 300, 200, 0));
  win::RECT r{};
  win::GetWindowRect(hosted, &r);
  // A RECT holds edges, not sizes: left 0 plus width 300 gives right 300, and top 0 plus height
  // 200 gives bottom 200. An unmoved fake would not be at 0, 0.
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{0, 0, 300, 200}));

  test::LogCapture log;
  ASSERT_TRUE(win::DestroyWindow(own));
  EXPECT_TRUE(log.contains(kInfo, " OnDestroy()"));
  // Destroying the host's window releases the hosted control at once, although the host object
  // itself is still referenced.
  EXPECT_EQ(FakeLiveView::alive, 0);
  // Without a window of its own the host still hosts.
  EXPECT_EQ(host->SetLanguage(Bstr::fromUtf8("En").get()), S_OK);
  EXPECT_EQ(FakeLiveView::alive, 1);
}

TEST(HostLibraries, RegistrationWritesAndRemovesBothLibrariesClasses) {
  test::TempDir temp;
  // Declared after the folder it lies in, so it is destroyed first. Without the fixture these
  // tests start with nothing registered.
  test::ScopedRegistryDir registry(temp.dir());
  ::setenv("APPDATA", temp.path("data").c_str(), 1);
  std::filesystem::create_directories(temp.path("data/Vantorel"));
  struct Case {
    std::string path;
    CLSID clsid;
    const char* progId;
    GUID appId;
  };
  const Case cases[] = {{kBrenmorPath, kVnHostControlClsid, kVnHostControlProgId, kBrenmorAppId},
                        {kQuilletPath, kQuilletClsid, kQuilletProgId, kQuilletAppId}};
  // True when the AppID key can be opened for reading. The handle is closed again at once, so the
  // check leaves no key open before the libraries are unregistered.
  auto appIdKey = [](const GUID& id) {
    win::HKEY key = nullptr;
    const bool there =
        win::RegOpenKeyEx(win::hkeyClassesRoot(), "AppID\\" + guidRegistryText(id), win::KEY_READ, &key) ==
        win::ERROR_SUCCESS;
    if (there) win::RegCloseKey(key);
    return there;
  };
  for (const Case& c : cases) {
    ASSERT_EQ(registerInprocLibrary(c.path, false), S_OK) << c.path;
    CLSID found{};
    EXPECT_EQ(CLSIDFromProgID(c.progId, &found), S_OK) << c.progId;
    EXPECT_EQ(found, c.clsid);
    EXPECT_EQ(registeredServer(c.clsid, ServerKind::InprocServer32), c.path);
    EXPECT_TRUE(appIdKey(c.appId)) << c.path;
  }
  // A TreatAs entry sends one class id to another. S_OK means that such an entry exists and
  // `alias` holds its target.
  CLSID alias{};
  EXPECT_EQ(CoGetTreatAsClass(kHostedLiveViewClsid, &alias), S_OK);
  EXPECT_EQ(alias, kTavrelClsid) << "the hosted live-view class is the live-view control";

  for (const Case& c : cases) {
    // Unregistering must undo each thing checked above: the ProgID, the server path and the AppID
    // key.
    ASSERT_EQ(registerInprocLibrary(c.path, true), S_OK) << c.path;
    CLSID found{};
    EXPECT_NE(CLSIDFromProgID(c.progId, &found), S_OK) << c.progId;
    EXPECT_FALSE(registeredServer(c.clsid, ServerKind::InprocServer32)) << c.path;
    EXPECT_FALSE(appIdKey(c.appId)) << c.path;
  }
  // S_FALSE is the answer for a class without a TreatAs entry, so the alias has been removed as
  // well.
  EXPECT_EQ(CoGetTreatAsClass(kHostedLiveViewClsid, &alias), S_FALSE);
}

TEST(HostLibraries, UnregisteringFromARegistryThatCannotBeWrittenFails) {
  test::TempDir temp;
  // The registry gets a subfolder of its own, which gives the lock file below a known path.
  test::ScopedRegistryDir registry(temp.path("registry"));
  ::setenv("APPDATA", temp.path("data").c_str(), 1);
  std::filesystem::create_directories(temp.path("data/Vantorel"));
  // Both libraries are registered while the hive can still be written; otherwise there would be
  // nothing to remove.
  for (const std::string& path : {kBrenmorPath, kQuilletPath}) ASSERT_EQ(registerInprocLibrary(path, false), S_OK);
  // The classes' hive can be read but no longer locked for writing.
  const std::string lock = temp.path("registry/HKEY_CLASSES_ROOT.reg.lock");
  // A directory in the lock file's place cannot be opened for writing, even by root, whom
  // permission bits would not stop. Removing a file that does not exist is not an error.
  std::filesystem::remove(lock);
  std::filesystem::create_directory(lock);
  for (const std::string& path : {kBrenmorPath, kQuilletPath}) {
    EXPECT_EQ(registerInprocLibrary(path, true), REGDB_E_WRITEREGDB) << path;
  }
  // Reading still works without the lock, and the failed removal has left the server entry as it
  // was.
  EXPECT_EQ(registeredServer(kVnHostControlClsid, ServerKind::InprocServer32), kBrenmorPath) << "still there";
}

// host-demo's --register as a user runs it: from its own folder, or found
// on PATH. What it registers must hold from any other folder.
TEST(HostLibraries, RegisteringFromAnyFolderRecordsAbsolutePaths) {
  test::TempDir temp;
  test::ScopedRegistryDir registry(temp.path("registry"));
  ::setenv("APPDATA", temp.path("data").c_str(), 1);
  std::filesystem::create_directories(temp.path("data/Vantorel"));
  const std::string program = test::besideTestProgram("tools/host-demo");
  // The part before the last slash, used both as a working folder and as a PATH entry.
  const std::string folder = program.substr(0, program.rfind('/'));
  struct Case {
    const char* what;
    std::string command;
  };
  // The program is started once by a relative path and once by its bare name from an unrelated
  // folder, so neither its own name nor the current folder gives an absolute path. The single
  // quotes keep folders with spaces whole.
  const Case cases[] = {
      {"from its folder", "cd '" + folder + "' && ./host-demo --register"},
      {"found on PATH", "cd '" + temp.dir().string() + "' && PATH='" + folder + "':\"$PATH\" host-demo --register"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the host's entry left by the previous case, which could otherwise make this one
    // pass. In the first case nothing is registered yet, and unregistering must still succeed.
    ASSERT_EQ(registerInprocLibrary(kBrenmorPath, true), S_OK);
    test::ChildProgram registering("/bin/sh", {"-c", c.command}, temp.path("register.out"));
    ASSERT_EQ(registering.waitExit(30000), 0) << registering.output();
    // The live-view control is not registered here: the user is told what
    // that means for the host's calls.
    EXPECT_TRUE(registering.has("tavrel -RegServer")) << registering.output();
    // Compared in canonical form, with links and dots resolved, since a path relative to the
    // child's folder would mean something else in this process.
    EXPECT_EQ(registeredServer(kVnHostControlClsid, ServerKind::InprocServer32),
              std::filesystem::canonical(kBrenmorPath).string());
    EXPECT_EQ(registeredServer(kQuilletClsid, ServerKind::InprocServer32),
              std::filesystem::canonical(kQuilletPath).string());
    ComPtr<IVnHostControl> host;
    // The class is made in this process, whose current folder is not the one the shell command
    // changed to, so the recorded path has to work by itself.
    EXPECT_EQ(CoCreateInstance(kVnHostControlClsid, nullptr, CLSCTX_INPROC_SERVER, IVnHostControl::kIid,
                               host.putVoid()),
              S_OK)
        << "made in a folder other than the registration's";
  }
}

}  // namespace
}  // namespace ks
