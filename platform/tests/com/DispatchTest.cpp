// The dispatch rules a described interface gets: names without regard to
// case, the Invoke error table (null parameters, too many or too few
// arguments, named arguments, unknown members, arguments that cannot take
// their parameter's kind with their position, an object never asked for
// its value), coercion, the retval, error
// information into EXCEPINFO; the typed call through any IDispatch, whose
// failure leaves the callee's words on the thread; and
// firing one event to several sinks, of which a connection point holds no
// more than its bound.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/com/ClientSite.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/DispatchTable.h"
#include "platform/com/ErrorInfo.h"
#include "platform/text/Utf.h"
#include "testsupport/LogCapture.h"

namespace ks::com {
namespace {

// The methods differ in what they ask of the dispatcher: Name takes one text, Place mixes text, a
// LONG and a double over eight parameters, and Area hands back a value through its last pointer.
// Fail and Refuse take nothing and fail, the first with error information and the second without.
class IShape : public IDispatch {
 public:
  static constexpr IID kIid = guid("5b0e3c1e-2f1d-4c55-9b61-0d7f4a8e2c10");
  using Parent = IDispatch;
  virtual HRESULT Name(BSTR text) = 0;
  virtual HRESULT Place(BSTR text, LONG x, double scale, BSTR a, BSTR b, BSTR c, BSTR d, BSTR e) = 0;
  virtual HRESULT Area(LONG w, LONG h, VARIANT* out) = 0;
  virtual HRESULT Fail() = 0;
  virtual HRESULT Refuse() = 0;
};

// Ties a method pointer to its DISPID and name. The tests pass these numbers as literals and count
// on 4 and 16 being free, so renumbering or adding a row can break them. Retval marks Area's
// VARIANT pointer as the result, which is why an Invoke caller sends two arguments and not three.
inline constexpr DispMethod kShapeMethods[] = {
    dispMethod<&IShape::Name>(5, u"Name"),
    dispMethod<&IShape::Place>(6, u"Place"),
    dispMethod<&IShape::Area>(7, u"Area", Retval{}),
    dispMethod<&IShape::Fail>(8, u"Fail"),
    dispMethod<&IShape::Refuse>(9, u"Refuse"),
};
inline constexpr DispatchTable kShapeTable{kShapeMethods};

// DispatchImpl answers the IDispatch side from kShapeTable, so only the typed methods are written
// here. Name and Place record what reached them, after any coercion.
class Shape final : public ComObject<DispatchImpl<IShape, kShapeTable>> {
 public:
  HRESULT Name(BSTR text) override {
    calls.push_back("Name " + utf8FromBstr(text));
    return S_OK;
  }
  // Only the first, second, third and last parameters are recorded. Since text and e come from
  // opposite ends of rgvarg, that is enough to show that the arguments were turned round.
  HRESULT Place(BSTR text, LONG x, double scale, BSTR, BSTR, BSTR, BSTR, BSTR e) override {
    calls.push_back("Place " + utf8FromBstr(text) + " " + std::to_string(x) + " " + std::to_string(scale) + " " +
                    utf8FromBstr(e));
    return S_OK;
  }
  // The product is the same with w and h swapped, so a right answer here says nothing about
  // argument order; Place's record and the argErr rows check that.
  HRESULT Area(LONG w, LONG h, VARIANT* out) override {
    out->vt = VT_I4;
    out->lVal = w * h;
    return S_OK;
  }
  // The four values reach the caller as source, description, help file and help context. The 7 is
  // looked for later in dwHelpContext.
  HRESULT Fail() override {
    SetErrorInfo({u"Shape", u"it broke", u"", 7});
    return E_INVALIDARG;
  }
  // Fails without saying why.
  HRESULT Refuse() override { return E_FAIL; }
  std::vector<std::string> calls;
};

struct Call {
  const char* name;
  DISPID id;
  std::vector<Variant> args;  // as rgvarg holds them: last parameter first
  std::vector<DISPID> named;
  HRESULT hr;
  // 99 is the value the test stores before the call, so a row with 99 expects Invoke to leave the
  // caller's variable alone.
  UINT argErr;
};

Variant text(const char* s) { return Variant::fromUtf8(s); }

// An object whose value is a number, as a page's object may have; the
// dispatch boundary never asks it.
class Valued final : public PlainDispatch {
 public:
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  // If the dispatcher did ask, the answer 4 would turn Area's object row into a success with 12,
  // and the counter would show it too. The detached VARIANT passes to the caller.
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    ++asked;
    if (result) *result = Variant(LONG{4}).detach();
    return S_OK;
  }
  int asked = 0;
};

TEST(DispatchTable, InvokeRefusesWhatDoesNotFitTheMethod) {
  std::vector<Variant> nine(9, text("x"));
  std::vector<Variant> eightText(8, text("x"));
  // Reversed as rgvarg wants it: index 0 is e, index 7 is text. "oops" sits at index 5, where
  // scale belongs, so the error position is 5, the index in the array, and not scale's place in
  // the signature.
  std::vector<Variant> place = {text("e"), text("d"), text("c"), text("b"), text("a"), text("oops"), Variant(3), text("t")};
  auto valued = makeObject<IDispatch, Valued>();
  const Variant object(valued.get());
  // Position is again the array index in the two Area rows that fail: "wide" at index 0 is h, and
  // the object at index 1 is w. The texts "4" and "3" can be read as numbers, so that row
  // succeeds.
  const Call cases[] = {
      {"nine arguments", 6, nine, {}, DISP_E_BADPARAMCOUNT, 99},
      {"too few for the method", 6, {text("x")}, {}, DISP_E_BADPARAMCOUNT, 99},
      {"too many for the method", 5, {text("x"), text("y")}, {}, DISP_E_BADPARAMCOUNT, 99},
      {"a named argument", 5, {text("x")}, {0}, DISP_E_NONAMEDARGS, 99},
      {"two named arguments", 5, {text("x")}, {DISPID_PROPERTYPUT, 0}, DISP_E_NONAMEDARGS, 99},
      {"a property put is allowed", 5, {text("x")}, {DISPID_PROPERTYPUT}, S_OK, 99},
      {"an unknown member", 16, {text("x")}, {}, DISP_E_MEMBERNOTFOUND, 99},
      {"an unknown member with no arguments", 4, {}, {}, DISP_E_MEMBERNOTFOUND, 99},
      {"text where a number is wanted", 6, place, {}, DISP_E_TYPEMISMATCH, 5},
      {"the last parameter is position 0", 7, {text("wide"), Variant(2)}, {}, DISP_E_TYPEMISMATCH, 0},
      {"numbers in text are coerced", 7, {text("4"), text("3")}, {}, S_OK, 99},
      {"an object where a number is wanted", 7, {Variant(3), object}, {}, DISP_E_TYPEMISMATCH, 1},
      {"an object where a text is wanted", 5, {object}, {}, DISP_E_TYPEMISMATCH, 0},
  };
  auto shape = makeObject<IShape, Shape>();
  for (const Call& c : cases) {
    SCOPED_TRACE(c.name);
    // The row is const while DISPPARAMS takes mutable pointers, so the call works on copies. Both
    // vectors must outlive Invoke, as params only points into them.
    std::vector<Variant> args = c.args;
    std::vector<DISPID> named = c.named;
    DISPPARAMS params{args.data(), named.data(), static_cast<UINT>(args.size()), static_cast<UINT>(named.size())};
    // Starts out holding 7, so that an emptied result can be told from one never touched.
    Variant result(7);
    UINT argErr = 99;
    const HRESULT hr = shape->Invoke(c.id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr,
                                     &argErr);
    EXPECT_EQ(hresultName(hr), hresultName(c.hr));
    EXPECT_EQ(argErr, c.argErr);
    // Rows that succeed, Area's rows and lists longer than kMaxDispatchArgs are left out, so this
    // test promises nothing about the result in those cases.
    if (c.hr != S_OK && c.id != 7 && c.args.size() <= kMaxDispatchArgs) {
      EXPECT_EQ(result.vt, VT_EMPTY) << "the result is emptied first";
    }
  }
  // One Valued object serves both object rows, so a single count after the loop covers them.
  EXPECT_EQ(static_cast<Valued*>(valued.get())->asked, 0) << "an object was asked for its value";
  UINT argErr = 0;
  // Member 5 exists, so the refusal comes from the null DISPPARAMS and not from the id.
  EXPECT_EQ(shape->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, &argErr), DISP_E_BADVARTYPE);
}

TEST(DispatchTable, InvokeCoercesReversedArgumentsAndReturnsTheRetval) {
  auto shape = makeObject<IShape, Shape>();
  // Read from the end: 5 becomes the text "5", the text "12" becomes the LONG 12, and 2.0 fits
  // scale as it is. The record below shows 2.000000 because std::to_string prints six decimals.
  std::vector<Variant> place = {text("e"), text("d"), text("c"), text("b"), text("a"), Variant(2.0), text("12"), Variant(5)};
  DISPPARAMS params{place.data(), nullptr, 8, 0};
  ASSERT_EQ(shape->Invoke(6, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
  // h is 6 and w is 7.0, which is coerced to a LONG, giving 42.
  std::vector<Variant> area = {Variant(6), Variant(7.0)};
  DISPPARAMS p2{area.data(), nullptr, 2, 0};
  Variant result;
  ASSERT_EQ(shape->Invoke(7, IID_NULL, 0, DISPATCH_METHOD, &p2, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 42);
  EXPECT_EQ(static_cast<Shape*>(shape.get())->calls.at(0), "Place 5 12 2.000000 e");
}

TEST(DispatchTable, NamesAreFoundWithoutRegardToCaseAndTheFirstMissStops) {
  auto shape = makeObject<IShape, Shape>();
  std::u16string a = u"aReA", b = u"nosuch", c = u"NAME";
  LPOLESTR names[] = {a.data(), b.data(), c.data()};
  DISPID ids[3] = {};
  EXPECT_EQ(shape->GetIDsOfNames(IID_NULL, names, 1, 0, ids), S_OK);
  EXPECT_EQ(ids[0], 7);
  // "NAME" would match member 5, but the search ends at "nosuch" and the names after it get
  // DISPID_UNKNOWN. The id found before the miss stays valid.
  EXPECT_EQ(shape->GetIDsOfNames(IID_NULL, names, 3, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 7);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
  EXPECT_EQ(ids[2], DISPID_UNKNOWN);
}

TEST(DispatchTable, AFailureCarriesTheThreadsErrorInformation) {
  auto shape = makeObject<IShape, Shape>();
  DISPPARAMS none;
  EXCEPINFO e;
  // Invoke returns the method's own HRESULT, not DISP_E_EXCEPTION, and repeats it in scode; wCode
  // stays 0 because only one of the two carries the error.
  ASSERT_EQ(shape->Invoke(8, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, &e, nullptr), E_INVALIDARG);
  EXPECT_EQ(e.wCode, 0);
  EXPECT_EQ(e.scode, E_INVALIDARG);
  EXPECT_EQ(utf8FromBstr(e.bstrSource), "Shape");
  EXPECT_EQ(utf8FromBstr(e.bstrDescription), "it broke");
  EXPECT_EQ(e.dwHelpContext, 7u);
  // The strings in an EXCEPINFO belong to the caller, who must release them.
  clearExcepInfo(&e);
  EXPECT_EQ(GetErrorInfo(nullptr), S_FALSE) << "taken by the EXCEPINFO";
}

TEST(DispatchTable, ATypedCallGoesThroughAnyDispatch) {
  auto shape = makeObject<IShape, Shape>();
  ComPtr<IDispatch> d;
  // From here the calls know the object only as an IDispatch, as a caller holding a foreign object
  // would.
  ASSERT_EQ(shape.as(d), S_OK);
  Bstr name = Bstr::fromUtf8("square");
  ASSERT_EQ(kShapeTable.call<&IShape::Name>(d.get(), name.get()), S_OK);
  Variant out;
  // A typed call passes the retval pointer as the last argument, just as in the C++ signature,
  // although Area's row does not count it among the dispatch arguments.
  ASSERT_EQ(kShapeTable.call<&IShape::Area>(d.get(), LONG{3}, LONG{5}, static_cast<VARIANT*>(&out)), S_OK);
  EXPECT_EQ(out.lVal, 15);
  EXPECT_EQ(static_cast<Shape*>(shape.get())->calls.at(0), "Name square");
}

// A sink that records each event and can fail.
class Sink final : public ComObject<IDispatch> {
 public:
  explicit Sink(HRESULT answer) : answer_(answer) {}
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  // The event is recorded before the answer is given, so a failing sink still shows that it was
  // reached. The reason goes into the EXCEPINFO alone and never through SetErrorInfo; the caller
  // then owns that string.
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO* e, UINT*) override {
    seen.push_back(id);
    if (p->cArgs == 1 && p->rgvarg[0].vt == (VT_BYREF | VT_VARIANT)) target = p->rgvarg[0].pvarVal;
    if (FAILED(answer_) && e) {
      e->scode = answer_;
      e->bstrDescription = bstrFromUtf8("sink failed");
    }
    return answer_;
  }
  std::vector<DISPID> seen;
  // Borrowed from the firer and valid only as long as its VARIANT; the tests compare the address
  // and never read through it.
  VARIANT* target = nullptr;

 private:
  HRESULT answer_;
};

// Whoever forwards a typed call (a host, a proxy's typed wrapper) forwards
// the reason with it: the callee's words are the thread's error information
// after the call, whether they came in the EXCEPINFO alone, as from a
// remote object's proxy (a sink answers so), or a local object set them; a
// failure that says nothing leaves nothing of an earlier one.
TEST(DispatchTable, ATypedCallsFailureLeavesTheCalleesWordsOnTheThread) {
  auto far = makeObject<IDispatch, Sink>(E_INVALIDARG);
  auto shape = makeObject<IShape, Shape>();
  ComPtr<IDispatch> local;
  ASSERT_EQ(shape.as(local), S_OK);
  const struct {
    const char* name;
    // Borrowed pointers; far and local hold the references until the loop is over.
    IDispatch* object;
    bool refuse;
    HRESULT hr;
    std::u16string description;
  } cases[] = {
      {"words in the EXCEPINFO alone", far.get(), false, E_INVALIDARG, u"sink failed"},
      {"words a local object set", local.get(), false, E_INVALIDARG, u"it broke"},
      {"a failure without words", local.get(), true, E_FAIL, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Plants an old failure before each row. In the last row the callee sets nothing, so reading
    // "an earlier failure" afterwards would mean the call had not cleared it.
    SetErrorInfo({u"earlier", u"an earlier failure", u"", 0});
    // The method is a template argument, fixed at compile time, so the row carries a flag to
    // choose between the two calls.
    const HRESULT hr =
        c.refuse ? kShapeTable.call<&IShape::Refuse>(c.object) : kShapeTable.call<&IShape::Fail>(c.object);
    EXPECT_EQ(hresultName(hr), hresultName(c.hr));
    ErrorInfo info;
    // The return value is not checked, because the row without words expects an empty description.
    GetErrorInfo(&info);
    EXPECT_EQ(win::utf16ToUtf8(info.description), win::utf16ToUtf8(c.description));
  }
}

class Source final : public ComObject<IConnectionPointContainer> {
 public:
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  // Offers the one connection point by address; an IID other than its own ends in
  // CONNECT_E_NOCONNECTION.
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    ConnectionPoint* points[] = {&events};
    return findConnectionPoint(points, iid, out);
  }
  ConnectionPoint events{guid("0D7C4B39-F128-4E56-A9B1-64F3E8D20C7A"), this};
};

TEST(ConnectionPoint, FiresToEverySinkAndTheLastFailureWins) {
  auto source = makeObject<IConnectionPointContainer, Source>();
  ComPtr<IConnectionPoint> cp;
  ASSERT_EQ(source->FindConnectionPoint(guid("0D7C4B39-F128-4E56-A9B1-64F3E8D20C7A"), cp.put()), S_OK);
  EXPECT_EQ(source->FindConnectionPoint(IDispatch::kIid, ComPtr<IConnectionPoint>().put()), CONNECT_E_NOCONNECTION);
  auto first = makeObject<IDispatch, Sink>(S_OK);
  auto failing = makeObject<IDispatch, Sink>(E_FAIL);
  auto last = makeObject<IDispatch, Sink>(S_OK);
  DWORD cookies[3] = {};
  ASSERT_EQ(cp->Advise(first.get(), &cookies[0]), S_OK);
  ASSERT_EQ(cp->Advise(failing.get(), &cookies[1]), S_OK);
  ASSERT_EQ(cp->Advise(last.get(), &cookies[2]), S_OK);
  // Cookies count up from 1 in the order of advising, which leaves 0 free to mean no connection.
  EXPECT_EQ(cookies[0], 1u);
  EXPECT_EQ(cookies[2], 3u);

  Variant event(u"event");
  Variant byRef = Variant::byRef(&event);
  // The sink advised last succeeds, yet fire returns E_FAIL: a later success does not cover an
  // earlier failure, and a failure does not stop the round.
  EXPECT_EQ(static_cast<Source*>(source.get())->events.fire(1, std::span<VARIANT>(static_cast<VARIANT*>(&byRef), 1)), E_FAIL);
  for (auto* s : {first.get(), failing.get(), last.get()}) {
    EXPECT_EQ(static_cast<Sink*>(s)->seen, std::vector<DISPID>{1});
    EXPECT_EQ(static_cast<Sink*>(s)->target, &event) << "every sink gets the firer's VARIANT";
  }
  ErrorInfo info;
  // The sink only filled its EXCEPINFO, so fire must have passed the description on to the thread.
  ASSERT_EQ(GetErrorInfo(&info), S_OK);
  EXPECT_EQ(info.description, u"sink failed");

  // A cookie works once; the second Unadvise finds nothing. With the failing sink gone the same
  // event returns S_OK, and last has then seen two.
  EXPECT_EQ(cp->Unadvise(cookies[1]), S_OK);
  EXPECT_EQ(cp->Unadvise(cookies[1]), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(static_cast<Source*>(source.get())->events.fire(1, std::span<VARIANT>(static_cast<VARIANT*>(&byRef), 1)), S_OK);
  EXPECT_EQ(static_cast<Sink*>(last.get())->seen.size(), 2u);
  static_cast<Source*>(source.get())->events.clear();
}

// Past its bound a connection point refuses a sink, the same one advised
// again too, with the reason in words and one WARN naming the setting; a
// sink that leaves makes room for one more.
TEST(ConnectionPoint, PastItsBoundAdviseIsRefusedWithTheReasonUntilASinkLeaves) {
  // A null setting leaves the variable alone and tests the default of 64; "3" tests an override.
  const struct {
    const char* setting;
    std::size_t most;
  } cases[] = {{nullptr, 64}, {"3", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.most);
    // Set before the Source and its connection point are built, so the setting is in place
    // whenever they read it.
    if (c.setting) ::setenv("ZUR_COM_SINKS", c.setting, 1);
    auto source = makeObject<IConnectionPointContainer, Source>();
    ConnectionPoint& point = static_cast<Source*>(source.get())->events;
    auto sink = makeObject<IDispatch, Sink>(S_OK);
    std::vector<DWORD> cookies(c.most);
    // The same sink is advised over and over and takes up a place each time, so the bound counts
    // connections and not distinct objects.
    for (DWORD& cookie : cookies) ASSERT_EQ(point.Advise(sink.get(), &cookie), S_OK);
    test::LogCapture log;
    // Empties the thread's slot, so the words read below can only come from the refusal.
    clearErrorInfo();
    // Starts at 99 to show that a refused Advise writes 0 to the cookie.
    DWORD refused = 99;
    EXPECT_EQ(hresultName(point.Advise(sink.get(), &refused)), "CONNECT_E_ADVISELIMIT");
    EXPECT_EQ(refused, 0u);
    ErrorInfo info;
    ASSERT_EQ(GetErrorInfo(&info), S_OK);
    const std::string most = std::to_string(c.most);
    EXPECT_EQ(win::utf16ToUtf8(info.description), "This connection point holds " + most +
                                                      " sinks, the most it may (ComSinks); unadvise one before "
                                                      "advising another.");
    EXPECT_EQ(log.count(test::kWarn, "com: Advise from a caller in this process gets CONNECT_E_ADVISELIMIT: the "
                                     "connection point holds " +
                                         most + " sinks, the limit (ComSinks)"),
              1);
    EXPECT_EQ(point.sinkCount(), c.most);
    ASSERT_EQ(point.Unadvise(cookies[1]), S_OK);
    DWORD again = 0;
    EXPECT_EQ(point.Advise(sink.get(), &again), S_OK);
    EXPECT_NE(again, 0u);
    point.clear();
    ::unsetenv("ZUR_COM_SINKS");
  }
}

// A failing sink leaves its text as the thread's error information; the
// next call that fails without a text of its own must not hand it on.
TEST(ConnectionPoint, ASinksFailureTextNeverReachesALaterCallersExcepinfo) {
  auto source = makeObject<IConnectionPointContainer, Source>();
  ComPtr<IConnectionPoint> cp;
  ASSERT_EQ(source->FindConnectionPoint(guid("0D7C4B39-F128-4E56-A9B1-64F3E8D20C7A"), cp.put()), S_OK);
  auto failing = makeObject<IDispatch, Sink>(E_FAIL);
  DWORD cookie = 0;
  ASSERT_EQ(cp->Advise(failing.get(), &cookie), S_OK);
  Variant event(u"event");
  Variant byRef = Variant::byRef(&event);
  // Leaves "sink failed" on the thread, and nothing takes it before the next Invoke.
  ASSERT_EQ(static_cast<Source*>(source.get())->events.fire(1, std::span<VARIANT>(static_cast<VARIANT*>(&byRef), 1)),
            E_FAIL);

  auto shape = makeObject<IShape, Shape>();
  DISPPARAMS none;
  EXCEPINFO e;
  // Refuse sets no words of its own, so a description here could only be the sink's.
  ASSERT_EQ(shape->Invoke(9, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, &e, nullptr), E_FAIL);
  EXPECT_EQ(e.scode, E_FAIL);
  EXPECT_EQ(e.bstrDescription, nullptr) << utf8FromBstr(e.bstrDescription);
  // The same EXCEPINFO is used again below, so its strings are released first.
  clearExcepInfo(&e);
  // A method's own text still comes through.
  ASSERT_EQ(shape->Invoke(8, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, &e, nullptr), E_INVALIDARG);
  EXPECT_EQ(utf8FromBstr(e.bstrDescription), "it broke");
  clearExcepInfo(&e);
  static_cast<Source*>(source.get())->events.clear();
}

}  // namespace
}  // namespace ks::com
