/*
 * Forwards the host's page-facing methods to a control that it creates on demand. A call goes
 * through forwardLiveView or forwardWebClient to ensureHosted, which returns at once if the wanted
 * interface is held and otherwise runs CreateControlWindow, queries the interface and hooks the
 * events. Both kinds share hosted_, container_, receiver_ and componentWindow_, so only one kind
 * is hosted at a time, and CloseWindow must empty that state before another control is made.
 * Events come back through HostEventReceiver into Fire_EventCallback. The host's own window draws
 * a placeholder and passes its size on to the hosted control's window.
 */
#include "hosts/brenmor/CVnHostControl.h"

#include <string>
#include <string_view>

#include "hosts/brenmor/HostEventReceiver.h"
#include "hosts/common/HostLog.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Registration.h"
#include "platform/com/remoting/RemoteObject.h"
#include "platform/gfx/gdi/Gdi.h"
#include "platform/text/Utf.h"

namespace ks {
namespace {

using namespace com;

// Used for both width and height, so the host window starts as a 500 by 500 square.
constexpr int kHostInitialExtent = 500;
constexpr char16_t kHostDrawText[] = u"CVnHostControl";

// The site the hosted control is given: a container whose chain leads to no
// page, so the hosted control's page calls are skipped and its events reach
// the page through the host alone. The hosted control may hold it after the
// host is gone, so it keeps the library loaded while it lives.
class HostedControlSite final : public PlainDispatch {
 public:
  explicit HostedControlSite(ModuleLock& module) : hold_(module) {}
  // Every requested name is marked unknown, so a caller that reads the ids despite the error finds
  // no usable one. A null `ids` skips the loop.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) override {
    for (UINT i = 0; ids && i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  ModuleLock::Hold hold_;
};

// Why a hosted control could not be had, for the caller's EXCEPINFO (the
// method answers E_INVALIDARG whatever the step): the step, its result and
// what the activation said of it.
void tellHostingFailure(const char* classText, const char* step, HRESULT hr) {
  // The activation's own error text is read first, because the SetErrorInfo call at the end puts
  // this function's text in its place.
  ErrorInfo said;
  std::string text = std::string("The hosted control ") + classText + " " + step + ": " + hresultName(hr);
  if (GetErrorInfo(&said) == S_OK && !said.description.empty()) text += " (" + win::utf16ToUtf8(said.description) + ")";
  // The hosted live-view class is an alias of the live-view control, which
  // its own server registers.
  if (hr == REGDB_E_CLASSNOTREG && std::string_view(classText) == kHostedLiveViewClassText)
    text += "; the live-view control is not registered: run tavrel -RegServer";
  SetErrorInfo({u"Brenmor", win::utf8ToUtf16(text), u"", 0});
}

}  // namespace

// `module` is kept by reference as well as held, since each site and event receiver made later
// needs it for a hold of its own. No hosted control is made here; that waits for the first
// forwarded call.
CVnHostControl::CVnHostControl(ModuleLock& module) : module_(module), hold_(module) {
  LOG4CPLUS_INFO(hostLogger(), static_cast<const void*>(this) << " CVnHostControl()");
  // The page would show it; nothing is visible until then.
  hwnd_ = win::CreateWindowExW(0, nullptr, u"CVnHostControl", win::WS_CLIPCHILDREN | win::WS_CLIPSIBLINGS, 0, 0,
                               kHostInitialExtent, kHostInitialExtent, 0, this);
}

CVnHostControl::~CVnHostControl() {
  LOG4CPLUS_INFO(hostLogger(), static_cast<const void*>(this) << " FinalRelease()");
  LOG4CPLUS_INFO(hostLogger(), static_cast<const void*>(this) << " ~CVnHostControl()");
  // The hosted control goes first, which unhooks the receiver, so its events can no longer reach
  // events_ when the sinks are cleared. The window goes last: a WM_DESTROY that comes back to
  // windowProc then runs CloseWindow(false) again and finds nothing left to release.
  CloseWindow(false);
  events_.clear();
  if (hwnd_ && win::IsWindow(hwnd_)) win::DestroyWindow(hwnd_);
}

// `slot` is liveView_ or webClient_, and being filled is the sole sign that the control of that
// kind is ready. It is filled only after CreateControlWindow has succeeded, and CloseWindow
// empties it together with hosted_; keep the two in step.
template <typename I>
bool CVnHostControl::ensureHosted(const char* classText, ComPtr<I>& slot, const char* interfaceName) {
  if (slot) return true;
  // This also drops a control of the other kind. With liveView_ filled, a first Sulvane_PlaySeek
  // finds webClient_ empty and comes here, and CreateControlWindow closes the live view before it
  // makes the web client.
  if (!CreateControlWindow(classText, parentWindow_)) return false;
  if (const HRESULT hr = hosted_->QueryInterface(I::kIid, slot.putVoid()); FAILED(hr)) {
    LOG4CPLUS_INFO(hostLogger(), static_cast<const void*>(this) << " QueryInterface of " << interfaceName
                                                                << " failed: " << hresultHex(hr));
    tellHostingFailure(classText, (std::string("has no ") + interfaceName).c_str(), hr);
    return false;
  }
  // Hooking reports no result, so a control that offers neither event interface still counts as
  // ready; its methods work and no events arrive.
  HookEvents();
  LOG4CPLUS_INFO(hostLogger(), static_cast<const void*>(this) << " initControl(): OK: "
                                                              << static_cast<const void*>(slot.get()));
  return true;
}

bool CVnHostControl::ensureLiveViewControl() {
  return ensureHosted(kHostedLiveViewClassText, liveView_, "ITavrel");
}

bool CVnHostControl::ensureWebClientControl() { return ensureHosted(kWebClientClassText, webClient_, "IForvick"); }

bool CVnHostControl::CreateControlWindow(const char* classText, win::HWND parent) {
  // The old control is gone even if the new one then fails. This call also clears up after an
  // earlier attempt that stopped halfway.
  CloseWindow(true);
  // The parent would be the container's window; controls here make their own.
  (void)parent;
  CLSID clsid{};
  // Each step runs only if the one before succeeded, so `hr` keeps the first failure for the log
  // and the error text.
  HRESULT hr = CLSIDFromString(classText, &clsid);
  if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IUnknown::kIid, hosted_.putVoid());
  if (SUCCEEDED(hr)) {
    container_ = makeObject<IDispatch, HostedControlSite>(module_);
    // The site is optional: a control without IOleObject simply gets none, and the result of
    // SetClientSite does not stop the hosting.
    if (ComPtr<IOleObject> ole; SUCCEEDED(hosted_.as(ole))) ole->SetClientSite(container_.get());
  }
  LOG4CPLUS_INFO(hostLogger(), static_cast<const void*>(this)
                                   << " CreateControlWindow(): AtlAxCreateControlEx: " << hresultHex(hr)
                                   << ", mUnkPtr: " << static_cast<const void*>(hosted_.get()));
  if (FAILED(hr)) {
    hosted_.reset();
    tellHostingFailure(classText, "could not be made", hr);
    return false;
  }
  // Failures from here on leave hosted_ and container_ set but no interface slot filled. The next
  // forwarded call therefore comes back to CreateControlWindow, whose opening CloseWindow releases
  // them.
  ComPtr<IOleWindow> window;
  if (hr = hosted_.as(window); FAILED(hr)) {
    LOG4CPLUS_INFO(hostLogger(), static_cast<const void*>(this) << " QueryInterface of IOleWindow failed: "
                                                                << hresultHex(hr));
    tellHostingFailure(classText, "has no window interface", hr);
    return false;
  }
  win::HWND handle = 0;
  if (hr = window->GetWindow(&handle); FAILED(hr)) {
    LOG4CPLUS_INFO(hostLogger(), static_cast<const void*>(this) << " IOleWindow.GetWindow() failed: " << hresultHex(hr));
    tellHostingFailure(classText, "has no window", hr);
    return false;
  }
  componentWindow_ = handle;
  // Window handles are numbers of the process that made the window: one of
  // a control in another process may name an unrelated window here.
  componentWindowLocal_ = remoting::asRemoteObject(hosted_.get()) == nullptr;
  LOG4CPLUS_INFO(hostLogger(), static_cast<const void*>(this) << " Component Window: " << componentWindow_);
  return true;
}

// The order matters: events are cut first, then the site, then the references, and the window is
// closed last. It can be called repeatedly, as each step checks for or tolerates empty state.
void CVnHostControl::CloseWindow(bool sendClose) {
  if (receiver_ && hosted_) {
    // unhook() also clears the receiver's plain pointer to this host, so a receiver that the
    // hosted control still holds cannot call into a destroyed host.
    receiver_->unhook();
    receiver_.reset();
  }
  // The hosted control lets go of its site before the host lets go of it.
  if (ComPtr<IOleObject> ole; hosted_ && container_ && SUCCEEDED(hosted_.as(ole))) ole->SetClientSite(nullptr);
  container_.reset();
  hosted_.reset();
  liveView_.reset();
  webClient_.reset();
  // Without `sendClose` the handle stays recorded, so a later CloseWindow(true) can still close
  // that window. A handle from another process is only forgotten, never sent a message.
  if (sendClose && componentWindow_) {
    LOG4CPLUS_INFO(hostLogger(), static_cast<const void*>(this) << " CloseWindow: " << componentWindow_);
    if (componentWindowLocal_ && win::IsWindow(componentWindow_))
      win::SendMessage(componentWindow_, win::WM_CLOSE, 0, 0);
    componentWindow_ = 0;
  }
}

void CVnHostControl::HookEvents() {
  // After CreateControlWindow there is no receiver left; this covers a direct call while one is
  // connected, which would otherwise deliver each event twice.
  if (receiver_) receiver_->unhook();
  receiver_ = ComPtr<HostEventReceiver>(new HostEventReceiver(*this, module_));
  receiver_->hook(hosted_.get());
}

// Wraps `obj` by reference, so a sink that writes to the argument changes the hosted control's own
// variant. The receiver has already taken off one such layer: a by-reference argument pointing to
// V arrives here as V and leaves as a single reference to V, not a reference to a reference. `obj`
// is not checked and must not be null.
HRESULT CVnHostControl::Fire_EventCallback(VARIANT* obj) {
  VARIANT arg;
  arg.vt = VT_BYREF | VT_VARIANT;
  arg.pvarVal = obj;
  return events_.fire(kEventCallbackDispid, std::span<VARIANT>(&arg, 1));
}

// ---- forwarding ----

template <auto M, typename... A>
HRESULT CVnHostControl::forwardLiveView(A... args) {
  // The call may reach back here (an event whose page call switches the
  // hosted control or lets the host go) before it returns.
  ComPtr<IVnHostControl> self(this);
  if (!ensureLiveViewControl()) return E_INVALIDARG;
  // The local reference keeps the interface alive through the call, even if CloseWindow empties
  // liveView_ from inside it. Arguments are passed on as they came, so the hosted control writes
  // straight to the caller's output pointers.
  ComPtr<ITavrel> target = liveView_;
  return (target.get()->*M)(args...);
}

// The same pattern as forwardLiveView for the other slot. `M` is a member pointer fixed at compile
// time, so a method whose signature does not fit the forwarded arguments fails to compile.
template <auto M, typename... A>
HRESULT CVnHostControl::forwardWebClient(A... args) {
  ComPtr<IVnHostControl> self(this);
  if (!ensureWebClientControl()) return E_INVALIDARG;
  ComPtr<IForvick> target = webClient_;
  return (target.get()->*M)(args...);
}

HRESULT CVnHostControl::SetLanguage(BSTR Lang) { return forwardLiveView<&ITavrel::SetLanguage>(Lang); }

HRESULT CVnHostControl::OpenSimpleConsole(BSTR RemoteHost, LONG Port, BSTR UserName, BSTR Password, BSTR Channel,
                                          BSTR Options) {
  return forwardLiveView<&ITavrel::OpenSimpleConsole>(RemoteHost, Port, UserName, Password, Channel, Options);
}

HRESULT CVnHostControl::OpenControl(BSTR Control, BSTR RemoteHost, LONG Port, BSTR UserName, BSTR Password,
                                    BSTR Options, BSTR CallbackFunc, BSTR EventOptions) {
  return forwardLiveView<&ITavrel::OpenControl>(Control, RemoteHost, Port, UserName, Password, Options, CallbackFunc,
                                                EventOptions);
}

HRESULT CVnHostControl::OpenLivePlayer(BSTR Control, BSTR Player, BSTR Channel, LONG x, LONG y, LONG width,
                                       LONG height, BSTR Options) {
  return forwardLiveView<&ITavrel::OpenLivePlayer>(Control, Player, Channel, x, y, width, height, Options);
}

HRESULT CVnHostControl::PtzControl(BSTR Control, BSTR Channel, BSTR Command, LONG Value, LONG dx, LONG dy) {
  return forwardLiveView<&ITavrel::PtzControl>(Control, Channel, Command, Value, dx, dy);
}

HRESULT CVnHostControl::DriverControl(BSTR Control, BSTR Channel, BSTR Command, BSTR Value) {
  return forwardLiveView<&ITavrel::DriverControl>(Control, Channel, Command, Value);
}

HRESULT CVnHostControl::ChannelControl(BSTR Control, BSTR Channel, BSTR Command, BSTR Value) {
  return forwardLiveView<&ITavrel::ChannelControl>(Control, Channel, Command, Value);
}

// Even this conversion needs a live-view control: it creates one if none is hosted and closes a
// hosted web client to do so.
HRESULT CVnHostControl::ParseScalarTime(LONG year, LONG month, LONG day, LONG hour, LONG minute, LONG second,
                                        VARIANT* pv) {
  return forwardLiveView<&ITavrel::ParseScalarTime>(year, month, day, hour, minute, second, pv);
}

HRESULT CVnHostControl::FormatScalarTime(double pv, VARIANT* pstr) {
  return forwardLiveView<&ITavrel::FormatScalarTime>(pv, pstr);
}

HRESULT CVnHostControl::OpenQueryQueue(BSTR Control, BSTR Query, BSTR CallbackFunc, BSTR Options) {
  return forwardLiveView<&ITavrel::OpenQueryQueue>(Control, Query, CallbackFunc, Options);
}

HRESULT CVnHostControl::QueryEvent(BSTR Query, BSTR Cookie, BSTR Channel, double StartTime, double EndTime) {
  return forwardLiveView<&ITavrel::QueryEvent>(Query, Cookie, Channel, StartTime, EndTime);
}

// Both interfaces have an OpenSimpleConsole; the prefix decides which kind of control is hosted
// and is dropped in the forwarded name.
HRESULT CVnHostControl::Sulvane_OpenSimpleConsole(BSTR RemoteHost, LONG Port, BSTR UserName, BSTR Password,
                                                  BSTR Channel, BSTR Options) {
  return forwardWebClient<&IForvick::OpenSimpleConsole>(RemoteHost, Port, UserName, Password, Channel, Options);
}

HRESULT CVnHostControl::Sulvane_TakeJPEGSnapshot(BSTR FilePath, BSTR Options) {
  return forwardWebClient<&IForvick::TakeJPEGSnapshot>(FilePath, Options);
}

HRESULT CVnHostControl::Sulvane_SerialPtzControl(BSTR Command, LONG param1, LONG param2) {
  return forwardWebClient<&IForvick::SerialPtzControl>(Command, param1, param2);
}

HRESULT CVnHostControl::Sulvane_OpenFullConsole(BSTR RemoteHost, LONG Port, BSTR Options) {
  return forwardWebClient<&IForvick::OpenFullConsole>(RemoteHost, Port, Options);
}

HRESULT CVnHostControl::Sulvane_OpenFullConsole2(BSTR RemoteHost, LONG Port, BSTR UserName, BSTR Password,
                                                 BSTR SsoKey, BSTR Options) {
  return forwardWebClient<&IForvick::OpenFullConsole2>(RemoteHost, Port, UserName, Password, SsoKey, Options);
}

HRESULT CVnHostControl::Sulvane_PlaySeek(double Time, BSTR Options) {
  return forwardWebClient<&IForvick::PlaySeek>(Time, Options);
}

// A page that has the web client open can convert times here without losing it, whereas the
// unprefixed ParseScalarTime would switch to the live view.
HRESULT CVnHostControl::Sulvane_ParseScalarTime(LONG year, LONG month, LONG day, LONG hour, LONG minute,
                                                LONG second, VARIANT* pv) {
  return forwardWebClient<&IForvick::ParseScalarTime>(year, month, day, hour, minute, second, pv);
}

HRESULT CVnHostControl::Sulvane_PlayerControl(BSTR Player, BSTR Channel, double Time, BSTR Options) {
  return forwardWebClient<&IForvick::PlayerControl>(Player, Channel, Time, Options);
}

HRESULT CVnHostControl::Sulvane_ChangeLayout(BSTR Name, BSTR Options) {
  return forwardWebClient<&IForvick::ChangeLayout>(Name, Options);
}

// ---- COM plumbing and window ----

HRESULT CVnHostControl::EnumConnectionPoints(IEnumConnectionPoints** out) {
  // The output is nulled so that a caller ignoring the error does not use a stray pointer. Sinks
  // connect through FindConnectionPoint instead.
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

HRESULT CVnHostControl::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
  ConnectionPoint* points[] = {&events_};
  return findConnectionPoint(points, iid, out);
}

HRESULT CVnHostControl::GetWindow(win::HWND* window) {
  if (!window) return E_POINTER;
  *window = hwnd_;
  // Once the window has been destroyed hwnd_ is 0, so the caller gets a null handle together with
  // E_FAIL.
  return hwnd_ ? S_OK : E_FAIL;
}

win::LRESULT CVnHostControl::windowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
  switch (msg) {
    case win::WM_DESTROY:
      LOG4CPLUS_INFO(hostLogger(), static_cast<const void*>(this) << " OnDestroy()");
      // The host's window can be destroyed while the page still holds the object. The control is
      // released here, and a later forwarded call would create a new one.
      CloseWindow(false);
      return 0;
    case win::WM_SIZE:
      onSize();
      return 0;
    case win::WM_PAINT:
      OnDraw();
      return 0;
    case win::WM_NCDESTROY:
      // This is the last message a window receives. Clearing the handle keeps the destructor,
      // GetWindow and onSize from using a dead window; the message still goes on to the default
      // handling.
      hwnd_ = 0;
      break;
    default:
      break;
  }
  return win::DefWindowProc(hwnd, msg, wParam, lParam);
}

void CVnHostControl::onSize() {
  // hwnd_ is still 0 while the constructor's CreateWindowExW runs, so a size message sent during
  // creation is ignored here.
  if (!hwnd_ || !componentWindow_ || !componentWindowLocal_ || !win::IsWindow(componentWindow_)) return;
  win::RECT client{};
  win::GetClientRect(hwnd_, &client);
  win::RECT now{};
  win::GetWindowRect(componentWindow_, &now);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  // Skips a needless move: with a 500 by 500 client area, a component window already at 0,0 and
  // 500 by 500 is left alone.
  if (now.left == 0 && now.top == 0 && now.right - now.left == width && now.bottom - now.top == height) return;
  // The 0 after the handle means HWND_TOP, and the flags do not suppress it, so the resize also
  // raises the window in the stacking order.
  win::SetWindowPos(componentWindow_, 0, 0, 0, width, height, win::SWP_NOOWNERZORDER);
}

void CVnHostControl::OnDraw() {
  // BeginPaint and EndPaint must run even when there is nothing to draw, because they mark the
  // area as painted; otherwise WM_PAINT would keep coming.
  win::PAINTSTRUCT ps;
  const win::HDC dc = win::BeginPaint(hwnd_, &ps);
  if (dc) {
    win::RECT r{};
    win::GetClientRect(hwnd_, &r);
    win::Rectangle(dc, r.left, r.top, r.right, r.bottom);
    win::SetTextAlign(dc, win::TA_CENTER | win::TA_BASELINE);
    win::SetBkMode(dc, win::TRANSPARENT);
    // For a 500 by 500 client area the anchor is 250,250. The text is centred across that point
    // with its baseline on it, so the letters stand just above the middle. The length passed is
    // 14, without the terminator.
    win::TextOutW(dc, (r.left + r.right) / 2, (r.top + r.bottom) / 2, kHostDrawText,
                  static_cast<int>(std::char_traits<char16_t>::length(kHostDrawText)));
  }
  win::EndPaint(hwnd_, &ps);
}

ComPtr<IClassFactory> newVnHostControlClassFactory(ModuleLock& module) {
  return makeObject<IClassFactory, ClassFactoryOf<CVnHostControl>>(module);
}

}  // namespace ks
