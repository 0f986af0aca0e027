// VARIANT coercions as the platform they stand in for gives them, failures
// included, and the ownership rules of copy and clear.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/Dispatch.h"
#include "platform/com/Variant.h"

namespace ks::com {
namespace {

// Exercises VariantChangeType, the BSTR functions and the Variant and Bstr wrappers. Small
// builders make source values, and describe() turns a result into text that names its kind as well
// as its value, so one table can hold every scalar expectation as a string. ValueObject then
// serves twice: as an object whose default property a coercion must fetch, and as a reference
// counter that shows who owns what.
Variant bstr(std::u16string_view s) { return Variant(s); }
Variant i4(LONG v) { return Variant(v); }
Variant r8(double v) { return Variant(v); }
Variant boolean(bool v) { return Variant(v); }
// Only the kind is set, since VT_NULL carries no payload to fill or free.
Variant null() {
  Variant v;
  v.vt = VT_NULL;
  return v;
}

// What a coerced value is, as text, for the table below.
std::string describe(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY: return "EMPTY";
    case VT_NULL: return "NULL";
    case VT_I4: return "I4 " + std::to_string(v.lVal);
    // Seventeen significant digits tell any two doubles apart, so a result off by one rounding
    // shows up in the text.
    case VT_R8: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "R8 %.17g", v.dblVal);
      return buf;
    }
    // VARIANT_TRUE is -1, so a true stored as 1 prints "?" and fails its row.
    case VT_BOOL: return std::string("BOOL ") + (v.boolVal == VARIANT_TRUE ? "true" : v.boolVal == 0 ? "false" : "?");
    // The quotes make an empty string visible and keep stray blanks from going unnoticed.
    case VT_BSTR: return "BSTR '" + utf8FromBstr(v.bstrVal) + "'";
    case VT_DISPATCH: return v.pdispVal ? "DISPATCH" : "DISPATCH null";
    default: return "?";
  }
}

struct Coercion {
  const char* name;
  Variant from;
  VARTYPE to;
  USHORT flags;
  HRESULT hr;
  std::string expected;  // when hr is S_OK
};

TEST(VariantChangeType, CoercesBetweenTheKindsAsThePlatformDoes) {
  // Numbers go to the nearest integer, ties to even: 2.5 gives 2 and 3.5 gives 4. The range is
  // judged after rounding, so 2147483647.4 still fits a LONG while 2147483648.0 overflows. Doubles
  // become text with at most 15 significant digits, which hides the tail of 0.1 + 0.2
  // (0.30000000000000004) and yields 0.3. True counts as -1 in numbers, and in text too unless
  // VARIANT_ALPHABOOL asks for words.
  const Coercion cases[] = {
      {"empty to i4", Variant(), VT_I4, 0, S_OK, "I4 0"},
      {"empty to r8", Variant(), VT_R8, 0, S_OK, "R8 0"},
      {"empty to bstr", Variant(), VT_BSTR, 0, S_OK, "BSTR ''"},
      {"empty to bool", Variant(), VT_BOOL, 0, S_OK, "BOOL false"},
      {"empty to null", Variant(), VT_NULL, 0, S_OK, "NULL"},
      {"empty to dispatch", Variant(), VT_DISPATCH, 0, S_OK, "DISPATCH null"},
      {"i4 to r8", i4(-7), VT_R8, 0, S_OK, "R8 -7"},
      {"i4 to bstr", i4(-2147483647 - 1), VT_BSTR, 0, S_OK, "BSTR '-2147483648'"},
      {"i4 to bool", i4(5), VT_BOOL, 0, S_OK, "BOOL true"},
      {"i4 zero to bool", i4(0), VT_BOOL, 0, S_OK, "BOOL false"},
      {"r8 rounds half to even", r8(2.5), VT_I4, 0, S_OK, "I4 2"},
      {"r8 rounds half to even up", r8(3.5), VT_I4, 0, S_OK, "I4 4"},
      {"r8 negative rounds", r8(-1.6), VT_I4, 0, S_OK, "I4 -2"},
      {"r8 too large for i4", r8(2147483648.0), VT_I4, 0, DISP_E_OVERFLOW, ""},
      {"r8 largest i4", r8(2147483647.4), VT_I4, 0, S_OK, "I4 2147483647"},
      {"r8 to bstr", r8(1.5), VT_BSTR, 0, S_OK, "BSTR '1.5'"},
      {"r8 fifteen digits", r8(0.1 + 0.2), VT_BSTR, 0, S_OK, "BSTR '0.3'"},
      {"r8 exponent", r8(1e20), VT_BSTR, 0, S_OK, "BSTR '1E+20'"},
      {"r8 small exponent", r8(1e-5), VT_BSTR, 0, S_OK, "BSTR '1E-05'"},
      {"r8 scalar time", r8(131180919030000000.0), VT_BSTR, 0, S_OK, "BSTR '1.3118091903E+17'"},
      {"r8 to bool", r8(0.25), VT_BOOL, 0, S_OK, "BOOL true"},
      {"bool to i4", boolean(true), VT_I4, 0, S_OK, "I4 -1"},
      {"bool to r8", boolean(true), VT_R8, 0, S_OK, "R8 -1"},
      {"bool to bstr", boolean(true), VT_BSTR, 0, S_OK, "BSTR '-1'"},
      {"bool false to bstr", boolean(false), VT_BSTR, 0, S_OK, "BSTR '0'"},
      {"bool to bstr as words", boolean(true), VT_BSTR, VARIANT_ALPHABOOL, S_OK, "BSTR 'True'"},
      {"bstr to i4", bstr(u" 42 "), VT_I4, 0, S_OK, "I4 42"},
      {"bstr negative", bstr(u"-17"), VT_I4, 0, S_OK, "I4 -17"},
      {"bstr fraction rounds", bstr(u"2.5"), VT_I4, 0, S_OK, "I4 2"},
      {"bstr thousands", bstr(u"1,000"), VT_I4, 0, S_OK, "I4 1000"},
      {"bstr exponent", bstr(u"1.5e3"), VT_I4, 0, S_OK, "I4 1500"},
      {"bstr not a number", bstr(u"abc"), VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
      {"bstr empty", bstr(u""), VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
      {"bstr trailing letters", bstr(u"12px"), VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
      {"bstr too large for i4", bstr(u"3000000000"), VT_I4, 0, DISP_E_OVERFLOW, ""},
      {"bstr no infinity", bstr(u"inf"), VT_R8, 0, DISP_E_TYPEMISMATCH, ""},
      {"bstr out of double range", bstr(u"1e400"), VT_R8, 0, DISP_E_OVERFLOW, ""},
      {"bstr to r8", bstr(u"-0.125"), VT_R8, 0, S_OK, "R8 -0.125"},
      {"bstr true", bstr(u"True"), VT_BOOL, 0, S_OK, "BOOL true"},
      {"bstr false any case", bstr(u"fALSE"), VT_BOOL, 0, S_OK, "BOOL false"},
      {"bstr number to bool", bstr(u"0"), VT_BOOL, 0, S_OK, "BOOL false"},
      {"bstr word to bool", bstr(u"yes"), VT_BOOL, 0, DISP_E_TYPEMISMATCH, ""},
      {"bstr to dispatch", bstr(u"x"), VT_DISPATCH, 0, DISP_E_TYPEMISMATCH, ""},
      {"i4 to dispatch", i4(1), VT_DISPATCH, 0, DISP_E_TYPEMISMATCH, ""},
      {"null to bstr", null(), VT_BSTR, 0, DISP_E_TYPEMISMATCH, ""},
      {"null to i4", null(), VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
      {"i4 to null", i4(1), VT_NULL, 0, DISP_E_TYPEMISMATCH, ""},
      {"anything to empty", bstr(u"x"), VT_EMPTY, 0, S_OK, "EMPTY"},
      {"unknown target kind", i4(1), 20 /* VT_I8 */, 0, DISP_E_BADVARTYPE, ""},
  };
  for (const Coercion& c : cases) {
    SCOPED_TRACE(c.name);
    // No row expects 99, so finding it after a failure proves the target was not touched.
    Variant out(i4(99));
    const HRESULT hr = VariantChangeType(&out, &c.from, c.flags, c.to);
    EXPECT_EQ(hresultName(hr), hresultName(c.hr));
    if (c.hr == S_OK)
      EXPECT_EQ(describe(out), c.expected);
    else
      EXPECT_EQ(describe(out), "I4 99") << "a failed change leaves the target alone";
  }
}

TEST(VariantChangeType, ReadsThroughAReferenceAndChangesInPlace) {
  Variant target(u"12");
  Variant ref = Variant::byRef(&target);
  Variant out;
  ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_I4), S_OK);
  EXPECT_EQ(out.lVal, 12);

  Variant v(u"7.25");
  // Source and target are the same variant, so the text must be read before it is released and
  // overwritten. 7.25 is exact in binary, which allows the plain equality below.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_R8), S_OK);
  EXPECT_EQ(v.vt, VT_R8);
  EXPECT_EQ(v.dblVal, 7.25);
}

// An object stands for its value property (DISPID_VALUE), unless asked not to.
class ValueObject final : public ComObject<IDispatch> {
 public:
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // No name resolves, so the value can be reached only through DISPID_VALUE itself.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    // The value is text on purpose: a caller wanting VT_I4 must fetch the property and then
    // convert "321" as well. The string passes to the caller, who frees it.
    result->vt = VT_BSTR;
    result->bstrVal = bstrFromUtf8("321");
    return S_OK;
  }
};

TEST(VariantChangeType, AnObjectGivesItsValueProperty) {
  // The pointer from makeObject dies at the end of this statement, so the object lives on only
  // through the reference the Variant takes.
  Variant obj(makeObject<IDispatch, ValueObject>().get());
  Variant out;
  ASSERT_EQ(VariantChangeType(&out, &obj, 0, VT_I4), S_OK);
  EXPECT_EQ(out.lVal, 321);
  EXPECT_EQ(VariantChangeType(&out, &obj, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
  // The cast makes this a VT_DISPATCH holding null, which has no property to read and so cannot be
  // converted.
  Variant nullObject(static_cast<IDispatch*>(nullptr));
  EXPECT_EQ(VariantChangeType(&out, &nullObject, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
}

TEST(Bstr, KeepsItsLengthAndEmbeddedZeros) {
  const char16_t text[] = {u'a', 0, u'b'};
  // The array has no terminator, so the length is passed explicitly; adopt takes over the
  // allocated string.
  Bstr b = Bstr::adopt(SysAllocStringLen(text, 3));
  EXPECT_EQ(b.length(), 3u);
  EXPECT_EQ(SysStringByteLen(b.get()), 6u);
  // SysAllocStringLen adds a terminator after the text, which the length of 3 does not count.
  EXPECT_EQ(b.get()[3], 0);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(Bstr::fromUtf8("h\xC3\xA9llo \xE4\xB8\xAD").utf8(), "h\xC3\xA9llo \xE4\xB8\xAD");
}

TEST(Variant, CopiesOwnTheirTextAndReferences) {
  auto obj = makeObject<IDispatch, ValueObject>();
  {
    Variant a(obj.get());
    Variant b = a;
    Variant c(u"text");
    Variant d = c;
    // Each copy frees its own string, so a shared pointer would be freed twice.
    EXPECT_NE(c.bstrVal, d.bstrVal);
    EXPECT_EQ(obj->AddRef(), 4u);  // ours, a, b, and this one
    obj->Release();
  }
  // With a and b gone, only obj and this probe remain, hence 2.
  EXPECT_EQ(obj->AddRef(), 2u);
  obj->Release();
  Variant bad;
  bad.vt = 0x7777;
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  // Restores a valid kind before bad is destroyed.
  bad.vt = VT_EMPTY;
}

}  // namespace
}  // namespace ks::com
