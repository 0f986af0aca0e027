#include "Dastrel/script/Dsl_Dispatch.h"

#include "Dastrel/base/DastrelLog.h"
#include "Dastrel/base/DastrelSettings.h"
#include "kscore/logging/LogText.h"
#include "platform/com/CallingPeer.h"
#include "platform/com/Costs.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Ledger.h"
#include "platform/text/Utf.h"

namespace ks {

using namespace com;

namespace {

constexpr auto kMemberBytes = static_cast<std::size_t>(cost::kEventMemberBytes);
constexpr auto kNodeBytes = static_cast<std::size_t>(cost::kEventTableNodeBytes);

std::size_t textBytes(BSTR text) { return SysStringByteLen(text) + sizeof(std::uint32_t); }

// What a value a page puts makes the server keep: its text, or the object
// it names when that says what it holds (another event object).
std::size_t valueBytes(const VARIANT& value) {
  if (value.vt == VT_BSTR) return textBytes(value.bstrVal);
  if (value.vt != VT_DISPATCH || !value.pdispVal) return 0;
  ComPtr<IHeldBytes> held;
  if (FAILED(value.pdispVal->QueryInterface(IHeldBytes::kIid, held.putVoid())) || !held) return 0;
  return held->heldBytes();
}

// What a page gave past `bound` is refused: `hr`, with `words` for the page
// and a WARN naming the setting.
HRESULT refusePage(HRESULT hr, const DastrelBound& bound, const std::string& what, const std::string& words) {
  LOG4CPLUS_WARN(dastrelLogger(), "an event object refused " << logSafe(what) << " its page gave, past "
                                                             << bound.setting.name << " " << bound.get());
  return refuse(hr, words);
}

}  // namespace

class Dsl_DispatchImpl::Dsl_Dump final : public Dsl_DispIdRec {
 public:
  void prepare() override {
    name = "Dump";
    wideName = u"Dump";
  }
  void handle(CallContext& context) override {
    if (!(context.flags & DISPATCH_METHOD)) return;
    if (!context.result) {
      context.hr = E_POINTER;
      return;
    }
    std::string text;
    for (const auto& [propertyName, value] : owner->properties()) {
      // A cleared property has no value to show.
      if (value->vt == VT_EMPTY) continue;
      Variant asText;
      // An object's own value is not asked for: that would call out.
      if (FAILED(VariantChangeType(&asText, value, VARIANT_NOVALUEPROP, VT_BSTR))) continue;
      text += propertyName + ": " + utf8FromBstr(asText.bstrVal) + ", ";
    }
    VariantClear(context.result);
    context.result->vt = VT_BSTR;
    context.result->bstrVal = bstrFromUtf8(text);
    if (!context.result->bstrVal && !text.empty()) {
      context.result->vt = VT_EMPTY;
      context.hr = E_OUTOFMEMORY;
    }
  }
};

class Dsl_DispatchImpl::Dsl_TheProperty final : public Dsl_DispIdRec {
 public:
  void clearValue() override {
    owner->pageChars_ -= pageChars;
    pageChars = 0;
    shared.reset();
    own.clear();
    valueCharge.giveBack();
    whenClientGoes.end();
  }
  void handle(CallContext& context) override {
    if (context.flags & DISPATCH_PROPERTYGET) {
      if (!context.result) {
        context.hr = E_POINTER;
        return;
      }
      context.hr = VariantCopy(context.result, &value());
    } else if (context.flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      if (!context.params || context.params->cArgs == 0) return clearValue();
      // A by-reference argument is only valid during the call: keep what it
      // refers to.
      Variant given;
      context.hr = VariantCopyInd(&given, &context.params->rgvarg[0]);
      if (FAILED(context.hr)) return;
      const std::u16string_view text = given.vt == VT_BSTR ? bstrView(given.bstrVal) : std::u16string_view();
      if (const std::optional<TextPast> past = bounds::kPageTextChars.past(text)) {
        context.hr = refusePage(E_INVALIDARG, bounds::kPageTextChars, "the value of " + name,
                                bounds::kPageTextChars.refusal("The value of " + name, "text", *past));
        return;
      }
      const std::size_t chars = win::codePointCount(text);
      if (!owner->roomForPageChars(chars, pageChars, &context.hr)) return;
      // The server keeps the text for as long as the object holds it, which
      // is as long as some page keeps the object: the client that put it
      // pays.
      Charge charge;
      if (const std::size_t bytes = valueBytes(given); bytes > 0) {
        context.hr = callingAccount()->take({static_cast<std::int64_t>(bytes), 0},
                                            given.vt == VT_BSTR ? "a text put in an event object"
                                                                : "an event object put in another",
                                            &charge);
        if (FAILED(context.hr)) return;
      }
      clearValue();
      own = std::move(given);
      valueCharge = std::move(charge);
      pageChars = chars;
      // An object put in a property may be this one, or hold it: a client's
      // objects that keep one another alive go when the client goes.
      if (own.vt == VT_DISPATCH && own.pdispVal)
        whenClientGoes = callingAccount()->onClientGone([this] {
          // The value may be what keeps this property alive: it goes last.
          Variant value = std::move(own);
          clearValue();
        });
      owner->pageChars_ += chars;
    } else if (context.flags & DISPATCH_METHOD) {
      owner->invokeMethod(context);
    }
  }
  const VARIANT& value() const { return shared ? *shared : own; }
  void set(const VARIANT& v) {
    clearValue();
    VariantCopy(&own, &v);
  }

  // A value shared with other objects, or the object's own.
  std::shared_ptr<const Variant> shared;
  Variant own;
  // The characters of the text its page put, while it holds it.
  std::size_t pageChars = 0;
  // What the text a page put costs, and what the property costs when a
  // page made it by naming it, charged to the client that did.
  Charge valueCharge;
  Charge nameCharge;
  Account::Closing whenClientGoes;
};

Dsl_DispatchImpl::Dsl_DispatchImpl() { reset(); }

Dsl_DispatchImpl::~Dsl_DispatchImpl() {
  LOG4CPLUS_INFO(dastrelLogger(), static_cast<const void*>(this) << " ~Dsl_DispatchImpl().");
}

void Dsl_DispatchImpl::reset() {
  properties_.clear();
  members_.clear();
  pageAdded_ = 0;
  pageChars_ = 0;
  addMember(std::make_unique<Dsl_Dump>());
}

DISPID Dsl_DispatchImpl::addMember(std::unique_ptr<Dsl_DispIdRec> member) {
  member->owner = this;
  member->dispid = static_cast<DISPID>(members_.size() + 1);
  member->prepare();
  if (member->name.empty()) member->name = win::utf16ToUtf8(member->wideName);
  if (member->wideName.empty()) member->wideName = win::utf8ToUtf16(member->name);
  members_.push_back(std::move(member));
  return members_.back()->dispid;
}

Dsl_DispatchImpl::Dsl_TheProperty* Dsl_DispatchImpl::newProperty(const std::string& name,
                                                                 const std::u16string& wideName) {
  auto property = std::make_unique<Dsl_TheProperty>();
  property->name = name;
  property->wideName = wideName;
  Dsl_TheProperty* raw = property.get();
  addMember(std::move(property));
  properties_[raw->name] = raw;
  return raw;
}

bool Dsl_DispatchImpl::roomForPageChars(std::size_t more, std::size_t replaced, HRESULT* hr) {
  const std::size_t most = bounds::kPageTextChars.get();
  const std::size_t total = pageChars_ - replaced + more;
  if (total <= most) return true;
  *hr = refusePage(E_OUTOFMEMORY, bounds::kPageTextChars, std::to_string(total) + " characters of names and texts",
                   "The names and texts this event object's page gave it would come to " + std::to_string(total) +
                       " characters; it may hold " + std::to_string(most) + " (" +
                       bounds::kPageTextChars.setting.name + ").");
  return false;
}

Dsl_DispatchImpl::Dsl_DispIdRec* Dsl_DispatchImpl::memberByWideName(std::u16string_view name) const {
  for (const auto& m : members_)
    if (m && m->wideName == name) return m.get();
  return nullptr;
}

Dsl_DispatchImpl::Dsl_TheProperty* Dsl_DispatchImpl::propertyToSet(const std::string& name) {
  if (auto it = properties_.find(name); it != properties_.end()) return it->second;
  for (const auto& m : members_) {
    if (m && m->name == name) {
      LOG4CPLUS_WARN(dastrelLogger(), "Cannot setProperty() for: " << name);
      return nullptr;
    }
  }
  return newProperty(name, win::utf8ToUtf16(name));
}

bool Dsl_DispatchImpl::setProperty(const std::string& name, const VARIANT& value) {
  Dsl_TheProperty* property = propertyToSet(name);
  if (property) property->set(value);
  return property != nullptr;
}

bool Dsl_DispatchImpl::setStringProperty(const std::string& name, const std::string& text) {
  return setProperty(name, Variant::fromUtf8(text));
}

bool Dsl_DispatchImpl::setSharedProperty(const std::string& name, std::shared_ptr<const Variant> value) {
  Dsl_TheProperty* property = propertyToSet(name);
  if (!property) return false;
  property->clearValue();
  property->shared = std::move(value);
  return true;
}

void Dsl_DispatchImpl::invokeMethod(CallContext&) { LOG4CPLUS_WARN(dastrelLogger(), "Unhandled invokeMethod()"); }

std::vector<std::pair<std::string, const VARIANT*>> Dsl_DispatchImpl::properties() const {
  std::vector<std::pair<std::string, const VARIANT*>> out;
  out.reserve(properties_.size());
  for (const auto& [name, p] : properties_) out.emplace_back(name, &p->value());
  return out;
}

std::size_t Dsl_DispatchImpl::heldBytes() const {
  std::size_t bytes = sizeof *this;
  for (const auto& m : members_)
    bytes += kMemberBytes + kNodeBytes + m->name.capacity() + m->wideName.capacity() * sizeof(char16_t);
  for (const auto& [name, p] : properties_) {
    bytes += kNodeBytes + name.capacity();
    if (!p->shared && p->own.vt == VT_BSTR) bytes += textBytes(p->own.bstrVal);
  }
  return bytes;
}

HRESULT Dsl_DispatchImpl::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }

HRESULT Dsl_DispatchImpl::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT Dsl_DispatchImpl::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (count == 0) return S_OK;
  if (!names || !ids) return E_POINTER;
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i) {
    const std::u16string_view name = names[i] ? std::u16string_view(names[i]) : std::u16string_view();
    Dsl_DispIdRec* m = memberByWideName(name);
    ids[i] = m ? m->dispid : DISPID_UNKNOWN;
    if (!m) hr = DISP_E_UNKNOWNNAME;
  }
  // One new name alone is how a script makes a property.
  if (count == 1 && hr == DISP_E_UNKNOWNNAME) {
    const std::u16string wide(names[0] ? std::u16string_view(names[0]) : std::u16string_view());
    if (const std::optional<TextPast> past = bounds::kPageNameChars.past(wide))
      return refusePage(E_INVALIDARG, bounds::kPageNameChars, "a property name",
                        bounds::kPageNameChars.refusal("A property name", "name", *past));
    const std::size_t most = bounds::kPageProperties.get();
    if (pageAdded_ >= most)
      return refusePage(E_OUTOFMEMORY, bounds::kPageProperties, "a new property",
                        "This event object holds " + std::to_string(most) + " properties its page added, the most it "
                            "may (" + bounds::kPageProperties.setting.name + ").");
    const std::size_t chars = win::codePointCount(wide);
    if (HRESULT refused = S_OK; !roomForPageChars(chars, 0, &refused)) return refused;
    const std::string name = win::utf16ToUtf8(wide);
    // The member, its name in both forms and its places in the tables.
    const std::size_t bytes = kMemberBytes + 2 * kNodeBytes + 2 * name.size() + wide.size() * sizeof(char16_t);
    Charge charge;
    if (const HRESULT refused = callingAccount()->take({static_cast<std::int64_t>(bytes), 0},
                                                       "a property a page names on an event object", &charge);
        FAILED(refused))
      return refused;
    ++pageAdded_;
    pageChars_ += chars;
    Dsl_TheProperty* property = newProperty(name, wide);
    property->nameCharge = std::move(charge);
    ids[0] = property->dispid;
    hr = S_OK;
  }
  return hr;
}

HRESULT Dsl_DispatchImpl::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                 EXCEPINFO* excepInfo, UINT* argErr) {
  if (id <= 0 || static_cast<std::size_t>(id) > members_.size() || !members_[id - 1]) return E_INVALIDARG;
  CallContext context{flags, params, result, excepInfo, argErr, S_OK};
  if (result) VariantClear(result);
  // Members never call out, so none is removed while it runs; the object
  // itself stays while a caller releases it from elsewhere.
  ComPtr<Dsl_DispatchImpl> self(this);
  clearErrorInfo();
  members_[id - 1]->handle(context);
  if (FAILED(context.hr)) fillExcepInfo(excepInfo, context.hr);
  return context.hr;
}

ComPtr<Dsl_DispatchImpl> newDslDispatch() { return ComPtr<Dsl_DispatchImpl>(new Dsl_DispatchImpl()); }

}  // namespace ks
