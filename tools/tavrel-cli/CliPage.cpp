#include "tools/tavrel-cli/CliPage.h"

#include <string>

#include "Dastrel/interfaces/ITavrel.h"
#include "platform/com/ClientSite.h"
#include "platform/text/Utf.h"
#include "tools/tavrel-cli/EventProps.h"

namespace ks::cli {
namespace {

using namespace com;

// The argument an event or page call was given, by value or by reference.
const VARIANT* eventArgOf(const DISPPARAMS* p) {
  if (!p || p->cArgs < 1) return nullptr;
  const VARIANT* a = &p->rgvarg[p->cArgs - 1];
  if (a->vt == (VT_BYREF | VT_VARIANT)) a = a->pvarVal;
  return a;
}

IDispatch* eventObjectOf(const DISPPARAMS* p) {
  const VARIANT* a = eventArgOf(p);
  return a && a->vt == VT_DISPATCH ? a->pdispVal : nullptr;
}

class EventSink final : public PlainDispatch {
 public:
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    if (id != kEventCallbackDispid) return DISP_E_MEMBERNOTFOUND;
    Json line;
    line["event"] = "EventCallback";
    line["props"] = readEventProps(eventObjectOf(params));
    // An event whose argument is no object (a web-client control's) shows it.
    if (const VARIANT* arg = eventArgOf(params); arg && arg->vt != VT_DISPATCH) line["value"] = jsonOf(*arg);
    printLine(line);
    return S_OK;
  }
};

}  // namespace

ComPtr<IDispatch> newPageSite() {
  // Every name is a function that prints what it was given.
  return com::newPageSite(newPageScript([](const std::u16string& name, DISPPARAMS* params, VARIANT*) {
    Json line;
    line["page"] = win::utf16ToUtf8(name);
    line["props"] = readEventProps(eventObjectOf(params));
    printLine(line);
    return S_OK;
  }));
}

ComPtr<IDispatch> newEventSink() { return makeObject<IDispatch, EventSink>(); }

}  // namespace ks::cli
