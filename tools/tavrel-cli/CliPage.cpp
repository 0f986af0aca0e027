#include "tools/tavrel-cli/CliPage.h"

#include <iostream>
#include <map>
#include <string>

#include "Dastrel/interfaces/ITavrel.h"
#include "platform/com/ClientSite.h"
#include "platform/text/Utf.h"
#include "tools/tavrel-cli/EventProps.h"

namespace ks::cli {
namespace {

using namespace com;

void printLine(const Json& line) {
  std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
}

// The event object an event or page call was given, by value or by reference.
IDispatch* eventObjectOf(const DISPPARAMS* p) {
  if (!p || p->cArgs < 1) return nullptr;
  const VARIANT* a = &p->rgvarg[p->cArgs - 1];
  if (a->vt == (VT_BYREF | VT_VARIANT)) a = a->pvarVal;
  return a && a->vt == VT_DISPATCH ? a->pdispVal : nullptr;
}

class PlainDispatch : public ComObject<IDispatch> {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
  }
};

// One link of the chain from the site to the script: a property that gives
// the next object.
class ChainLink final : public PlainDispatch {
 public:
  ChainLink(std::u16string_view member, ComPtr<IDispatch> next) : member_(member), next_(std::move(next)) {}
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (count != 1 || !names || !ids) return E_INVALIDARG;
    ids[0] = names[0] && member_ == names[0] ? 1 : DISPID_UNKNOWN;
    return ids[0] == 1 ? S_OK : DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id != 1) return DISP_E_MEMBERNOTFOUND;
    if (!result) return E_POINTER;
    VariantClear(result);
    result->vt = VT_DISPATCH;
    result->pdispVal = ComPtr<IDispatch>(next_).detach();
    return S_OK;
  }

 private:
  std::u16string member_;
  ComPtr<IDispatch> next_;
};

// The page's script: every name is a function that prints what it was given.
class PageScript final : public PlainDispatch {
 public:
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids) return E_POINTER;
    for (UINT i = 0; i < count; ++i) {
      const std::string name = win::utf16ToUtf8(names[i] ? names[i] : u"");
      auto [it, added] = ids_.emplace(name, static_cast<DISPID>(ids_.size() + 1));
      if (added) names_[it->second] = name;
      ids[i] = it->second;
    }
    return S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override {
    const auto name = names_.find(id);
    if (name == names_.end()) return DISP_E_MEMBERNOTFOUND;
    if (result) VariantClear(result);
    Json line;
    line["page"] = name->second;
    line["props"] = readEventProps(eventObjectOf(params));
    printLine(line);
    return S_OK;
  }

 private:
  std::map<std::string, DISPID> ids_;
  std::map<DISPID, std::string> names_;
};

class EventSink final : public PlainDispatch {
 public:
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    if (id != kEventCallbackDispid) return DISP_E_MEMBERNOTFOUND;
    Json line;
    line["event"] = "EventCallback";
    line["props"] = readEventProps(eventObjectOf(params));
    printLine(line);
    return S_OK;
  }
};

}  // namespace

ComPtr<IDispatch> newPageSite() {
  auto script = makeObject<IDispatch, PageScript>();
  auto document = makeObject<IDispatch, ChainLink>(kDocumentScript, script);
  auto container = makeObject<IDispatch, ChainLink>(kContainerDocument, document);
  return makeObject<IDispatch, ChainLink>(kSiteContainer, container);
}

ComPtr<IDispatch> newEventSink() { return makeObject<IDispatch, EventSink>(); }

}  // namespace ks::cli
