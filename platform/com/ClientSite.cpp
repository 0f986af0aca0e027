#include "platform/com/ClientSite.h"

namespace ks::com {

HRESULT pageScriptOf(IDispatch* site, ComPtr<IDispatch>& script) {
  script.reset();
  if (!site) return E_POINTER;
  ComPtr<IDispatch> at(site);
  for (std::u16string_view link : {kSiteContainer, kContainerDocument, kDocumentScript}) {
    Variant v;
    if (const HRESULT hr = dispatchGetProperty(at.get(), link, &v); FAILED(hr)) return hr;
    if (v.vt != VT_DISPATCH || !v.pdispVal) return DISP_E_TYPEMISMATCH;
    at = ComPtr<IDispatch>(v.pdispVal);
  }
  script = std::move(at);
  return S_OK;
}

}  // namespace ks::com
