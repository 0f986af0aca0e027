/*
 * Walks from a control's site to its page's script one property at a time, either waiting for each
 * answer or going on from a callback. Both walks use the same chain and fail alike: with the
 * link's own error, or DISP_E_TYPEMISMATCH when its value is no object. For a host that plays the
 * page it also builds what such a walk meets: links that each hold the next, and a script that
 * passes calls by name to one function.
 */
#include "platform/com/ClientSite.h"

#include <array>
#include <map>

#include "platform/com/DispatchLater.h"

namespace ks::com {
namespace {

constexpr std::array<std::u16string_view, 3> kScriptChain{kSiteContainer, kContainerDocument, kDocumentScript};

// One link of the chain from the site to the script: a property that gives
// the next object.
class ChainLink final : public PlainDispatch {
 public:
  ChainLink(std::u16string_view member, ComPtr<IDispatch> next) : member_(member), next_(std::move(next)) {}
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (count != 1 || !names || !ids) return E_INVALIDARG;
    // The comparison is exact, case included, and the one known name has id 1.
    ids[0] = names[0] && member_ == names[0] ? 1 : DISPID_UNKNOWN;
    return ids[0] == 1 ? S_OK : DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id != 1) return DISP_E_MEMBERNOTFOUND;
    if (!result) return E_POINTER;
    VariantClear(result);
    result->vt = VT_DISPATCH;
    // The copy adds a reference and detach hands it to the caller, so the link keeps its own. A
    // null `next_` still answers S_OK, and the walks then report DISP_E_TYPEMISMATCH.
    result->pdispVal = ComPtr<IDispatch>(next_).detach();
    return S_OK;
  }

 private:
  std::u16string member_;
  ComPtr<IDispatch> next_;
};

class PageScript final : public PlainDispatch {
 public:
  explicit PageScript(PageFunction call) : call_(std::move(call)) {}
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids) return E_POINTER;
    for (UINT i = 0; i < count; ++i) {
      // Ids count up from 1 in the order names are first asked for, and a repeated name keeps its
      // id: "a", "b", "a" give 1, 2, 1. Entries are never removed, so the size gives no id twice.
      auto [it, added] = ids_.emplace(names[i] ? names[i] : u"", static_cast<DISPID>(ids_.size() + 1));
      if (added) names_[it->second] = it->first;
      ids[i] = it->second;
    }
    return S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override {
    const auto name = names_.find(id);
    if (name == names_.end()) return DISP_E_MEMBERNOTFOUND;
    if (result) VariantClear(result);
    // The function may call the control, which may call the page again.
    ComPtr<IDispatch> self(this);
    const std::u16string called = name->second;
    return call_ ? call_(called, params, result) : S_OK;
  }

 private:
  PageFunction call_;
  std::map<std::u16string, DISPID> ids_;
  std::map<DISPID, std::u16string> names_;
};

}  // namespace

ComPtr<IDispatch> newPageScript(PageFunction call) { return makeObject<IDispatch, PageScript>(std::move(call)); }

ComPtr<IDispatch> newPageSite(ComPtr<IDispatch> script) {
  // Built from the script outwards, since each link needs its next one; the returned site keeps
  // the whole chain alive.
  auto document = makeObject<IDispatch, ChainLink>(kDocumentScript, std::move(script));
  auto container = makeObject<IDispatch, ChainLink>(kContainerDocument, document);
  return makeObject<IDispatch, ChainLink>(kSiteContainer, container);
}

HRESULT pageScriptOf(IDispatch* site, ComPtr<IDispatch>& script) {
  script.reset();
  if (!site) return E_POINTER;
  ComPtr<IDispatch> at(site);
  for (std::u16string_view link : kScriptChain) {
    Variant v;
    if (const HRESULT hr = dispatchGetProperty(at.get(), link, &v); FAILED(hr)) return hr;
    if (v.vt != VT_DISPATCH || !v.pdispVal) return DISP_E_TYPEMISMATCH;
    // Takes a reference of its own before `v` goes out of scope.
    at = ComPtr<IDispatch>(v.pdispVal);
  }
  script = std::move(at);
  return S_OK;
}

namespace {

// `link` counts the links already followed: 0 asks the site for the first property, and 3 means
// `at` is the script. Each answer starts the next step, so the properties are asked for strictly
// in turn.
void followLater(ComPtr<IDispatch> at, std::size_t link, PageScriptDone done) {
  if (link == kScriptChain.size()) return done(S_OK, std::move(at));
  propertyLater(at.get(), std::u16string(kScriptChain[link]), [link, done = std::move(done)](DispatchAnswer& a) {
    if (FAILED(a.hr)) return done(a.hr, nullptr);
    if (a.result.vt != VT_DISPATCH || !a.result.pdispVal) return done(DISP_E_TYPEMISMATCH, nullptr);
    followLater(ComPtr<IDispatch>(a.result.pdispVal), link + 1, done);
  });
}

}  // namespace

void pageScriptLater(IDispatch* site, PageScriptDone done) {
  // Here `done` runs before this function returns.
  if (!site) return done(E_POINTER, nullptr);
  followLater(ComPtr<IDispatch>(site), 0, std::move(done));
}

}  // namespace ks::com
