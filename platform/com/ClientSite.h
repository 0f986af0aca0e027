// A control's client site and the page behind it. The site is a dispatch
// object; the page's script object is reached through dispatch properties,
// site "Container" -> container "Document" -> document "Script", so a page
// in another process is reached through the same remoting as any other
// call. `IOleObject` here holds only the site calls, `IOleWindow` only the
// control's window. An object's thread rules are its own.
#pragma once

#include <functional>
#include <string>

#include "platform/com/Dispatch.h"
#include "platform/msg/Msg.h"

namespace ks::com {

class IOleObject : public IUnknown {
 public:
  static constexpr IID kIid = guid("00000112-0000-0000-C000-000000000046");
  // Null clears the site.
  virtual HRESULT SetClientSite(IDispatch* site) = 0;
  // S_OK and a reference, or E_FAIL and null when no site was given.
  virtual HRESULT GetClientSite(IDispatch** site) = 0;

 protected:
  ~IOleObject() = default;
};

// The window a control shows itself in: a handle of the process that made
// the control, so across processes only that process can use it.
class IOleWindow : public IUnknown {
 public:
  static constexpr IID kIid = guid("00000114-0000-0000-C000-000000000046");
  // E_FAIL and 0 when the control has no window.
  virtual HRESULT GetWindow(win::HWND* window) = 0;

 protected:
  ~IOleWindow() = default;
};

inline constexpr std::u16string_view kSiteContainer = u"Container";
inline constexpr std::u16string_view kContainerDocument = u"Document";
inline constexpr std::u16string_view kDocumentScript = u"Script";

// The script object of the page that holds `site`; the failure of the first
// link that is missing or not an object.
HRESULT pageScriptOf(IDispatch* site, ComPtr<IDispatch>& script);
// The same without waiting for the page (DispatchLater.h): `done` gets the
// script object or the failure of the first link.
using PageScriptDone = std::function<void(HRESULT hr, ComPtr<IDispatch> script)>;
void pageScriptLater(IDispatch* site, PageScriptDone done);

// An IDispatch object that describes no type information: the page's own
// objects and a host's event sinks, which answer names they alone know.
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

// For a host that plays the page: a script object whose every name is a
// function (`call` gets the name and the call's arguments and result), and
// the site whose chain leads to a script. Used on the host's thread.
using PageFunction = std::function<HRESULT(const std::u16string& name, DISPPARAMS* params, VARIANT* result)>;
ComPtr<IDispatch> newPageScript(PageFunction call);
ComPtr<IDispatch> newPageSite(ComPtr<IDispatch> script);

}  // namespace ks::com
