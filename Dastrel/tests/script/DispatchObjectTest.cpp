// The event object: properties made by name on first use, DISPIDs in the
// order they were made (after "Dump", DISPID 1), the reset that starts the
// numbering again, "Dump" as one text in name order, and the calls that
// cannot succeed giving an HRESULT rather than stopping; what a page gives
// it, held to its bounds and charged to the page's client; a chain of them
// a page built, however long, going whole on a server's small stack.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "Dastrel/script/Dsl_Dispatch.h"
#include "platform/com/CallingPeer.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Ledger.h"
#include "platform/text/Utf.h"
#include "testsupport/LogCapture.h"
#include "testsupport/SmallStack.h"

namespace ks {
namespace {

using namespace com;

constexpr int kWarn = 30000;

class DispatchObject : public ::testing::Test {
 protected:
  // The ids of the names, asked in one call; the call's result.
  HRESULT ids(std::vector<std::u16string> names, std::vector<DISPID>* out) {
    std::vector<LPOLESTR> raw;
    for (auto& n : names) raw.push_back(n.data());
    out->assign(names.size(), 99);
    return object_->GetIDsOfNames(IID_NULL, raw.data(), static_cast<UINT>(raw.size()), LOCALE_USER_DEFAULT,
                                  out->data());
  }
  DISPID id(const std::u16string& name) {
    std::vector<DISPID> out;
    EXPECT_EQ(ids({name}, &out), S_OK);
    return out[0];
  }
  HRESULT call(DISPID id, WORD flags, std::vector<Variant> args, VARIANT* result) {
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    return object_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
  }
  std::string dump() {
    Variant text;
    EXPECT_EQ(call(1, DISPATCH_METHOD, {}, &text), S_OK);
    return text.vt == VT_BSTR ? utf8FromBstr(text.bstrVal) : "(not a text)";
  }

  ComPtr<Dsl_DispatchImpl> object_ = newDslDispatch();
};

TEST_F(DispatchObject, NumbersPropertiesInTheOrderTheyAreMadeAndAgainAfterAReset) {
  EXPECT_EQ(id(u"Dump"), 1);
  EXPECT_EQ(id(u"Cookie"), 2);
  EXPECT_EQ(id(u"Type"), 3);
  EXPECT_EQ(id(u"Cookie"), 2);
  // Names are compared with their case.
  EXPECT_EQ(id(u"cookie"), 4);
  object_->reset();
  EXPECT_EQ(id(u"Type"), 2);
  EXPECT_TRUE(object_->setStringProperty("Event", "BeginQuery"));
  EXPECT_EQ(id(u"Event"), 3);
}

TEST_F(DispatchObject, SeveralUnknownNamesAtOnceMakeNothing) {
  std::vector<DISPID> out;
  EXPECT_EQ(ids({u"A", u"B"}, &out), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(out, (std::vector<DISPID>{DISPID_UNKNOWN, DISPID_UNKNOWN}));
  EXPECT_EQ(ids({u"A", u"Dump"}, &out), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(out, (std::vector<DISPID>{DISPID_UNKNOWN, 1}));
  EXPECT_EQ(id(u"C"), 2) << "A and B were made";
}

TEST_F(DispatchObject, DumpShowsEveryPropertyInNameOrderAndLeavesOutClearedOnes) {
  object_->setStringProperty("Type", "Query");
  object_->setProperty("StartTime", Variant(1.5));
  object_->setProperty("AlarmState", Variant(LONG{3}));
  object_->setStringProperty("s_ch", "3");
  object_->setStringProperty("\xC3\xA9t\xC3\xA9", "summer");  // after every ASCII name
  object_->setStringProperty("Empty", "");
  EXPECT_EQ(dump(), "AlarmState: 3, Empty: , StartTime: 1.5, Type: Query, s_ch: 3, \xC3\xA9t\xC3\xA9: summer, ");
  // A put without a value clears the property.
  Variant ignored;
  EXPECT_EQ(call(id(u"Type"), DISPATCH_PROPERTYPUT, {}, &ignored), S_OK);
  EXPECT_EQ(dump(), "AlarmState: 3, Empty: , StartTime: 1.5, s_ch: 3, \xC3\xA9t\xC3\xA9: summer, ");
  object_->reset();
  EXPECT_EQ(dump(), "");
}

TEST_F(DispatchObject, APutKeepsTheValueEvenWhenItCameByReference) {
  const DISPID x = id(u"x");
  {
    Variant target(u"kept");
    Variant byRef = Variant::byRef(&target);
    Variant none;
    EXPECT_EQ(call(x, DISPATCH_PROPERTYPUT, {byRef}, &none), S_OK);
  }
  Variant got;
  EXPECT_EQ(call(x, DISPATCH_PROPERTYGET, {}, &got), S_OK);
  ASSERT_EQ(got.vt, VT_BSTR);
  EXPECT_EQ(utf8FromBstr(got.bstrVal), "kept");
}

TEST_F(DispatchObject, CallsThatCannotSucceedGiveAnHresult) {
  test::LogCapture logs;
  const DISPID p = id(u"p");
  Variant result(LONG{7});
  EXPECT_EQ(call(p, DISPATCH_METHOD, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_EMPTY);
  EXPECT_TRUE(logs.contains(kWarn, "Unhandled invokeMethod()"));
  for (DISPID bad : {0, -1, -3, 3, 1000}) EXPECT_EQ(call(bad, DISPATCH_PROPERTYGET, {}, &result), E_INVALIDARG) << bad;
  EXPECT_EQ(call(p, DISPATCH_PROPERTYGET, {}, nullptr), E_POINTER);
  EXPECT_EQ(call(1, DISPATCH_METHOD, {}, nullptr), E_POINTER);
  EXPECT_EQ(object_->Invoke(p, IID_NULL, 0, DISPATCH_PROPERTYPUT, nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_FALSE(object_->setStringProperty("Dump", "x"));
  EXPECT_TRUE(logs.contains(kWarn, "Cannot setProperty() for: Dump"));
  UINT count = 5;
  EXPECT_EQ(object_->GetTypeInfoCount(&count), E_NOTIMPL);
}

TEST_F(DispatchObject, ReferenceCountsAreReturned) {
  IDispatch* raw = object_.get();
  EXPECT_EQ(raw->AddRef(), 2u);
  EXPECT_EQ(raw->Release(), 1u);
}

// What a page gives an event object is bounded as its arguments to the
// control are: the properties it makes by names of its own, each name, each
// text it puts, and its names and texts together. One past each is refused
// with a sentence and a WARN naming the setting, and what the object held
// stays.
TEST_F(DispatchObject, WhatAPageGivesAnEventObjectIsHeldToItsBounds) {
  ::setenv("ZUR_PAGE_PROPERTIES", "3", 1);
  ::setenv("ZUR_PAGE_NAME_CHARS", "5", 1);
  ::setenv("ZUR_PAGE_TEXT_CHARS", "12", 1);
  test::LogCapture logs;
  const auto said = [](HRESULT hr) {
    ErrorInfo why;
    return GetErrorInfo(&why) == S_OK ? hresultName(hr) + ": " + win::utf16ToUtf8(why.description) : hresultName(hr);
  };
  const auto put = [&](const char16_t* name, std::vector<Variant> value) {
    Variant none;
    return said(call(id(name), DISPATCH_PROPERTYPUT, std::move(value), &none));
  };
  const auto get = [&](const char16_t* name) {
    Variant got;
    EXPECT_EQ(call(id(name), DISPATCH_PROPERTYGET, {}, &got), S_OK);
    return got.vt == VT_BSTR ? utf8FromBstr(got.bstrVal) : std::string("(no text)");
  };
  // The control's own properties are not the page's.
  object_->setStringProperty("Cookie", std::string(20, 'c'));
  for (const char16_t* name : {u"a", u"b", u"c"}) EXPECT_GT(id(name), 2);
  std::vector<DISPID> out;
  EXPECT_EQ(said(ids({u"d"}, &out)), "E_OUTOFMEMORY: This event object holds 3 properties its page added, the most "
                                     "it may (PageProperties).");
  EXPECT_EQ(id(u"a"), 3) << "a name already made is found";

  // Three characters of names so far: a text of nine fills the object.
  EXPECT_EQ(put(u"a", {Variant(u"nine99999")}), "S_OK");
  EXPECT_EQ(put(u"b", {Variant(u"x")}), "E_OUTOFMEMORY: The names and texts this event object's page gave it would "
                                        "come to 13 characters; it may hold 12 (PageTextChars).");
  EXPECT_EQ(put(u"a", {Variant(u"thirteen13131")}),
            "E_INVALIDARG: The value of a is 13 characters long; a text a page gives may have at most 12 "
            "(PageTextChars).");
  EXPECT_EQ(get(u"a"), "nine99999");
  // A text put in place of another, or cleared, gives its room back.
  EXPECT_EQ(put(u"a", {Variant(u"eight888")}), "S_OK");
  EXPECT_EQ(put(u"b", {Variant(u"x")}), "S_OK");
  EXPECT_EQ(put(u"a", {}), "S_OK");
  EXPECT_EQ(put(u"c", {Variant(u"eight888")}), "S_OK");

  object_->reset();
  EXPECT_EQ(said(ids({u"sixch6"}, &out)),
            "E_INVALIDARG: A property name is 6 characters long; a name a page gives may have at most 5 "
            "(PageNameChars).");
  EXPECT_EQ(id(u"d"), 2) << "a reset object starts its count again";
  for (const char* setting : {"PageProperties 3", "PageNameChars 5"})
    EXPECT_EQ(logs.count(kWarn, std::string("its page gave, past ") + setting), 1) << setting;
  EXPECT_EQ(logs.count(kWarn, "its page gave, past PageTextChars 12"), 2);
  ::unsetenv("ZUR_PAGE_PROPERTIES");
  ::unsetenv("ZUR_PAGE_NAME_CHARS");
  ::unsetenv("ZUR_PAGE_TEXT_CHARS");
}

// What a page's names and texts make the server keep is charged to the
// client whose call gave them, for as long as the object holds them: past
// the client's account a put is refused with a sentence and the text before
// stays; a text put in place of another, a reset and the object's end give
// the charges back, and what the client put in it goes when the client goes.
TEST_F(DispatchObject, WhatAPageGivesAnEventObjectIsChargedToItsClientWhileTheObjectHoldsIt) {
  ::setenv("ZUR_COM_ACCOUNT_BYTES", "16384", 1);
  // Room for texts past the account in one object.
  ::setenv("ZUR_PAGE_TEXT_CHARS", "65536", 1);
  const std::shared_ptr<Account> account = Account::forClient("client 1 (page)");
  ::unsetenv("ZUR_COM_ACCOUNT_BYTES");
  test::LogCapture logs;
  const auto put = [&](DISPID property, const std::u16string& text) {
    Variant none;
    const HRESULT hr = call(property, DISPATCH_PROPERTYPUT, {Variant(text)}, &none);
    ErrorInfo why;
    return GetErrorInfo(&why) == S_OK ? hresultName(hr) + ": " + win::utf16ToUtf8(why.description) : hresultName(hr);
  };
  const std::u16string text(4000, u'x');  // 8,004 bytes as the object keeps it
  {
    const ServingPeer serving(account->client(), &account);
    const DISPID a = id(u"a"), b = id(u"b");
    const std::int64_t named = account->held().bytes;
    EXPECT_GT(named, 0) << "the properties the page named cost its client nothing";
    EXPECT_EQ(put(a, text), "S_OK");
    EXPECT_EQ(account->held().bytes, named + 8004);
    const std::string refused = put(b, std::u16string(4000, u'y'));
    EXPECT_EQ(refused.rfind("E_OUTOFMEMORY: A text put in an event object would take", 0), 0u) << refused;
    EXPECT_NE(refused.find("(ComAccountBytes)."), std::string::npos) << refused;
    EXPECT_EQ(logs.count(kWarn, "(ComAccountBytes)"), 1);
    Variant kept;
    ASSERT_EQ(call(a, DISPATCH_PROPERTYGET, {}, &kept), S_OK);
    EXPECT_EQ(bstrView(kept.bstrVal).size(), text.size()) << "the refused put took the text before";
    EXPECT_EQ(account->held().bytes, named + 8004);

    EXPECT_EQ(put(a, u"short"), "S_OK");
    EXPECT_EQ(account->held().bytes, named + 14);
    EXPECT_EQ(put(b, text), "S_OK") << "the room of the text replaced did not come back";
  }
  object_->reset();
  EXPECT_EQ(account->held().bytes, 0) << "a reset object still charges what it held";
  // Put in itself, it would keep itself alive: the client's going ends that.
  const auto refs = [&] {
    object_->AddRef();
    return object_->Release();
  };
  {
    const ServingPeer serving(account->client(), &account);
    Variant none;
    ASSERT_EQ(call(id(u"self"), DISPATCH_PROPERTYPUT, {Variant(static_cast<IDispatch*>(object_.get()))}, &none), S_OK);
    EXPECT_EQ(put(id(u"c"), text), "S_OK");
  }
  EXPECT_EQ(refs(), 2u);
  account->clientGone();
  EXPECT_EQ(refs(), 1u) << "the object its client put in itself outlived the client";
  object_ = nullptr;
  EXPECT_EQ(account->held().bytes, 0) << "the object went and its texts are still charged";
  ::unsetenv("ZUR_PAGE_TEXT_CHARS");
}

// A page that puts each event object it is lent in the next one's property
// and lets go builds a chain as long as it likes; letting go of the head,
// or closing the chain into a ring and going, lets the whole chain go on
// the small stack of a server's thread, with all it was charged.
TEST(DispatchObjectChain, AChainAPageBuiltOfEventObjectsGoesWholeOnAServersStack) {
  // Past the small stack for any recursion through the links' releases
  // (at least two frames of 16 bytes a link), and no more: every link
  // costs a sanitized build a millisecond, which a busy machine stretches.
  constexpr int kLinks = 10'000;
  for (const bool ring : {false, true}) {
    SCOPED_TRACE(ring ? "a ring, when its client goes" : "a chain, when the page lets go of its head");
    const std::shared_ptr<Account> account = Account::forClient("client 1 (page)");
    ComPtr<Dsl_DispatchImpl> last = newDslDispatch(), head = last;
    {
      const ServingPeer serving(account->client(), &account);
      const auto putIn = [](Dsl_DispatchImpl* object, IDispatch* value) {
        std::u16string name = u"previous";
        LPOLESTR names[] = {name.data()};
        DISPID id = 0;
        ASSERT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        Variant given(value);
        DISPPARAMS params{&given, nullptr, 1, 0};
        ASSERT_EQ(object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr,
                                 nullptr),
                  S_OK);
      };
      for (int i = 1; i < kLinks; ++i) {
        ComPtr<Dsl_DispatchImpl> next = newDslDispatch();
        putIn(next.get(), head.get());
        head = next;
      }
      if (ring) putIn(last.get(), head.get());
    }
    last = nullptr;
    ASSERT_GT(account->held().bytes, kLinks * 256);
    test::runOnSmallStack([&] {
      head = nullptr;
      if (ring) account->clientGone();
    });
    EXPECT_EQ(account->held().bytes, 0) << "event objects of the chain outlived it";
  }
}

}  // namespace
}  // namespace ks
