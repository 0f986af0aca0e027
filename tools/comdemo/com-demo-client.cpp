// The demo client: creates the demo server's object by ProgID (which
// starts the server when none runs) and exercises it; one line per result
// on standard output.
//   calls   every argument kind, a by-reference argument, a failure
//   events  a sink whose handler calls back into the server from inside
//           the event; the event object keeps its identity
//   sinks   one sink advised again and again until the server refuses it,
//           and why; then one event to every one advised
//   page    a client site whose page function the server calls
//   hold    keeps the object and waits to be killed
//   outlive calls on until the server is gone
//   stall   stops itself (SIGSTOP) inside an event, as a stuck page would,
//           and ends once continued and the event has returned
//   watch   takes the server's pulse events and calls it without end,
//           saying after each call how many it made, the slowest answer
//           and how many events came
#include <log4cplus/initializer.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "nvrshared/CommandLine.h"
#include "nvrshared/ProgramConsole.h"
#include "platform/com/ClientSite.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Registration.h"
#include "platform/com/activation/Activation.h"
#include "platform/msg/Msg.h"
#include "platform/text/Utf.h"
#include "tools/comdemo/ComDemo.h"

using namespace ks::com;
using namespace ks::comdemo;

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string describe(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY: return "EMPTY";
    case VT_NULL: return "NULL";
    case VT_I4: return "I4 " + std::to_string(v.lVal);
    case VT_R8: return "R8 " + std::to_string(v.dblVal);
    case VT_BOOL: return std::string("BOOL ") + (v.boolVal ? "true" : "false");
    case VT_BSTR: return "BSTR " + utf8FromBstr(v.bstrVal);
    case VT_DISPATCH: return v.pdispVal ? "DISPATCH" : "DISPATCH null";
    default: return "?";
  }
}

// A plain object of the client's own, lent to the server.
class Note final : public ComObject<DispatchImpl<IDemoEvent, kDemoEventTable>> {
 public:
  HRESULT Text(VARIANT* out) override {
    out->vt = VT_BSTR;
    out->bstrVal = bstrFromUtf8("note from the client");
    return S_OK;
  }
  HRESULT Serial(VARIANT* out) override {
    out->vt = VT_I4;
    out->lVal = 0;
    return S_OK;
  }
};

int calls(IDispatch* demo) {
  auto note = makeObject<IDemoEvent, Note>();
  Variant values[] = {Variant(), Variant(), Variant(LONG{42}), Variant(2.5), Variant(u"h\u00e9llo"), Variant(true),
                      Variant(static_cast<IDispatch*>(note.get()))};
  values[1].vt = VT_NULL;
  for (Variant& v : values) {
    Variant out;
    const HRESULT hr = kComDemoTable.call<&IComDemo::Echo>(demo, static_cast<VARIANT>(v), static_cast<VARIANT*>(&out));
    const bool same = v.vt == VT_DISPATCH ? out.vt == VT_DISPATCH && out.pdispVal == v.pdispVal
                                          : describe(out) == describe(v);
    say("echo " + describe(v) + " -> " + describe(out) + (SUCCEEDED(hr) && same ? " ok" : " FAILED " + hresultName(hr)));
  }
  Variant counter(LONG{5});
  Variant out;
  Bstr text = Bstr::fromUtf8("text");
  HRESULT hr = kComDemoTable.call<&IComDemo::Describe>(demo, text.get(), LONG{-3}, 0.5, VARIANT_TRUE,
                                                      static_cast<IDispatch*>(note.get()),
                                                      static_cast<VARIANT*>(&counter), static_cast<VARIANT*>(&out));
  say("describe " + describe(out) + " ref " + describe(counter) + " " + hresultName(hr));

  // Arguments as a script passes them: texts where numbers are wanted.
  Variant args[] = {Variant(u"t"), Variant(u"7"), Variant(u"1.25"), Variant(u"true"), Variant(), Variant(LONG{1})};
  args[4].vt = VT_DISPATCH;
  args[4].pdispVal = nullptr;
  Variant coerced;
  std::vector<VARIANT> raw(std::begin(args), std::end(args));  // shallow: `args` keeps ownership
  hr = dispatchCall(demo, 2, DISPATCH_METHOD, raw, &coerced);
  say("coerced " + describe(coerced) + " " + hresultName(hr));
  Variant bad[] = {Variant(u"t"), Variant(u"seven"), Variant(1.0), Variant(true), Variant(), Variant()};
  bad[4].vt = VT_DISPATCH;
  bad[4].pdispVal = nullptr;
  std::vector<VARIANT> reversed(std::rbegin(bad), std::rend(bad));
  DISPPARAMS params{reversed.data(), nullptr, 6, 0};
  UINT argErr = 99;
  hr = demo->Invoke(2, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, &argErr);
  say("mismatch " + hresultName(hr) + " at " + std::to_string(argErr));

  EXCEPINFO e;
  Variant failArg(LONG{E_INVALIDARG});
  hr = dispatchCall(demo, 6, DISPATCH_METHOD, std::span<VARIANT>(static_cast<VARIANT*>(&failArg), 1), nullptr, &e);
  say("fail " + hresultName(hr) + " " + utf8FromBstr(e.bstrSource) + ": " + utf8FromBstr(e.bstrDescription));
  clearExcepInfo(&e);
  say("calls done");
  return 0;
}

// Handles Notify: reads the event object and calls back into the server
// from inside the event.
class Sink final : public ComObject<IDispatch> {
 public:
  explicit Sink(IDispatch* demo) : demo_(demo) {}
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    if (id != kNotify || !p || p->cArgs != 1 || p->rgvarg[0].vt != (VT_BYREF | VT_VARIANT))
      return DISP_E_MEMBERNOTFOUND;
    VARIANT* obj = p->rgvarg[0].pvarVal;
    if (obj->vt != VT_DISPATCH || !obj->pdispVal) return DISP_E_TYPEMISMATCH;
    Variant text, serial, touch;
    dispatchGetProperty(obj->pdispVal, u"Text", &text);
    dispatchGetProperty(obj->pdispVal, u"serial", &serial);
    const HRESULT hr = kComDemoTable.call<&IComDemo::Touch>(demo_, static_cast<VARIANT*>(&touch));
    say("event " + describe(serial) + " " + describe(text) + " touch " + describe(touch) + " " + hresultName(hr));
    // Kept, as a page keeps the event object it was given.
    if (!first_) first_ = ComPtr<IDispatch>(obj->pdispVal);
    sameObject_ = first_.get() == obj->pdispVal;
    return S_OK;
  }
  bool sameObject() const { return sameObject_; }

 private:
  IDispatch* demo_;
  ComPtr<IDispatch> first_;
  bool sameObject_ = false;
};

// The connection point of the demo object's events.
HRESULT eventsPoint(IDispatch* demo, ComPtr<IConnectionPoint>& cp) {
  ComPtr<IConnectionPointContainer> cpc;
  HRESULT hr = demo->QueryInterface(IConnectionPointContainer::kIid, cpc.putVoid());
  if (SUCCEEDED(hr)) hr = cpc->FindConnectionPoint(kDemoEventsIid, cp.put());
  return hr;
}

HRESULT adviseEvents(IDispatch* demo, IDispatch* sink, ComPtr<IConnectionPoint>& cp, DWORD* cookie) {
  const HRESULT hr = eventsPoint(demo, cp);
  return SUCCEEDED(hr) ? cp->Advise(sink, cookie) : hr;
}

int events(IDispatch* demo) {
  ComPtr<IConnectionPoint> cp;
  HRESULT hr = eventsPoint(demo, cp);
  if (FAILED(hr)) return say("no connection point " + hresultName(hr)), 1;
  auto sink = makeObject<IDispatch, Sink>(demo);
  DWORD cookie = 0;
  hr = cp->Advise(sink.get(), &cookie);
  say("advise " + hresultName(hr) + " cookie " + std::to_string(cookie));
  for (const char16_t* text : {u"first", u"second"}) {
    Variant out;
    Bstr t(text);
    hr = kComDemoTable.call<&IComDemo::Fire>(demo, t.get(), static_cast<VARIANT*>(&out));
    say("fired " + describe(out) + " " + hresultName(hr));
  }
  say(std::string("same event object ") + (static_cast<Sink*>(sink.get())->sameObject() ? "yes" : "no"));
  say("unadvise " + hresultName(cp->Unadvise(cookie)));
  return 0;
}

int sinks(IDispatch* demo) {
  ComPtr<IConnectionPoint> cp;
  HRESULT hr = eventsPoint(demo, cp);
  if (FAILED(hr)) return say("no connection point " + hresultName(hr)), 1;
  auto sink = makeObject<IDispatch, Sink>(demo);
  // Far past any bound a test sets: a server that bounds nothing still ends.
  constexpr std::size_t kMost = 1000;
  std::vector<DWORD> cookies;
  for (DWORD cookie = 0; cookies.size() < kMost && SUCCEEDED(hr = cp->Advise(sink.get(), &cookie));)
    cookies.push_back(cookie);
  ErrorInfo info;
  GetErrorInfo(&info);
  say("advised " + std::to_string(cookies.size()) + " then " + hresultName(hr) + ": " +
      ks::win::utf16ToUtf8(info.description));
  Variant out;
  Bstr text(u"to all");
  hr = kComDemoTable.call<&IComDemo::Fire>(demo, text.get(), static_cast<VARIANT*>(&out));
  say("fired " + describe(out) + " " + hresultName(hr));
  std::size_t left = 0;
  for (DWORD cookie : cookies) left += SUCCEEDED(cp->Unadvise(cookie));
  say("unadvised " + std::to_string(left));
  return 0;
}

// The page: a site whose container's document has a script with functions.
class PageObject final : public ComObject<IDispatch> {
 public:
  using Getter = ComPtr<IDispatch> (*)();
  PageObject(std::u16string member, ComPtr<IDispatch> next) : member_(std::move(member)), next_(std::move(next)) {}
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    *ids = 1;
    name_ = names[0];
    return next_ && name_ != member_ ? DISP_E_UNKNOWNNAME : S_OK;
  }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (next_) {  // a link of the chain
      result->vt = VT_DISPATCH;
      result->pdispVal = ComPtr<IDispatch>(next_).detach();
      return S_OK;
    }
    // The script: any function name answers with what it was given.
    if (p->cArgs != 1 || p->rgvarg[0].vt != VT_BSTR) return DISP_E_BADPARAMCOUNT;
    say("page function " + ks::win::utf16ToUtf8(name_) + " called with " + utf8FromBstr(p->rgvarg[0].bstrVal));
    if (result) {
      result->vt = VT_BSTR;
      result->bstrVal = bstrFromUtf16(u"page says " + std::u16string(bstrView(p->rgvarg[0].bstrVal)));
    }
    return S_OK;
  }

 private:
  std::u16string member_;
  ComPtr<IDispatch> next_;
  std::u16string name_;
};

int page(IDispatch* demo) {
  auto script = makeObject<IDispatch, PageObject>(u"", nullptr);
  auto document = makeObject<IDispatch, PageObject>(std::u16string(kDocumentScript), script);
  auto container = makeObject<IDispatch, PageObject>(std::u16string(kContainerDocument), document);
  auto site = makeObject<IDispatch, PageObject>(std::u16string(kSiteContainer), container);
  ComPtr<IOleObject> ole;
  HRESULT hr = demo->QueryInterface(IOleObject::kIid, ole.putVoid());
  if (SUCCEEDED(hr)) hr = ole->SetClientSite(site.get());
  say("site " + hresultName(hr));
  Variant out;
  Bstr name = Bstr::fromUtf8("onEvent"), arg = Bstr::fromUtf8("hi");
  hr = kComDemoTable.call<&IComDemo::CallPage>(demo, name.get(), arg.get(), static_cast<VARIANT*>(&out));
  say("page result " + describe(out) + " " + hresultName(hr));
  ComPtr<IDispatch> back;
  hr = ole->GetClientSite(back.put());
  say(std::string("same site ") + (back.get() == site.get() ? "yes" : "no"));
  ole->SetClientSite(nullptr);
  return 0;
}

// Calls on until the server is gone, which must fail the call, not the client.
int outlive(IDispatch* demo) {
  say("ready");
  for (;;) {
    Variant touch;
    const HRESULT hr = kComDemoTable.call<&IComDemo::Touch>(demo, static_cast<VARIANT*>(&touch));
    if (FAILED(hr)) {
      say("call failed " + hresultName(hr));
      return 0;
    }
    ::usleep(20000);
  }
}

// A sink that runs a function for each event.
class FunctionSink final : public PlainDispatch {
 public:
  explicit FunctionSink(std::function<void()> onEvent) : onEvent_(std::move(onEvent)) {}
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    onEvent_();
    return S_OK;
  }

 private:
  std::function<void()> onEvent_;
};

// Stops the process inside the event, as a stuck page would: the server's
// call waits on it.
int stall(IDispatch* demo) {
  ComPtr<IConnectionPoint> cp;
  DWORD cookie = 0;
  const auto stop = [] {
    say("stopping");
    ::raise(SIGSTOP);
    say("continued");
  };
  HRESULT hr = adviseEvents(demo, makeObject<IDispatch, FunctionSink>(stop).get(), cp, &cookie);
  if (FAILED(hr)) return say("advise failed " + hresultName(hr)), 1;
  Variant out;
  Bstr text(u"stall");
  hr = kComDemoTable.call<&IComDemo::Fire>(demo, text.get(), static_cast<VARIANT*>(&out));
  say("fired " + describe(out) + " " + hresultName(hr));
  cp->Unadvise(cookie);
  return 0;
}

int watch(IDispatch* demo) {
  ComPtr<IConnectionPoint> cp;
  DWORD cookie = 0;
  long events = 0;
  HRESULT hr = adviseEvents(demo, makeObject<IDispatch, FunctionSink>([&] { ++events; }).get(), cp, &cookie);
  if (SUCCEEDED(hr)) hr = kComDemoTable.call<&IComDemo::Pulse>(demo, LONG{50});
  if (FAILED(hr)) return say("watch failed " + hresultName(hr)), 1;
  say("watching");
  long touches = 0;
  std::int64_t worstMs = 0;
  for (;;) {
    const auto start = std::chrono::steady_clock::now();
    Variant touch;
    hr = kComDemoTable.call<&IComDemo::Touch>(demo, static_cast<VARIANT*>(&touch));
    if (FAILED(hr)) return say("touch failed " + hresultName(hr)), 1;
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    worstMs = std::max<std::int64_t>(worstMs, tookMs);
    say("watch touches " + std::to_string(++touches) + " worst " + std::to_string(worstMs) + " ms events " +
        std::to_string(events));
    // The pulses come in meanwhile.
    ks::win::WaitServing([] { return false; }, 20);
  }
}

int hold(IDispatch* demo) {
  Variant locks;
  kComDemoTable.call<&IComDemo::Locks>(demo, static_cast<VARIANT*>(&locks));
  say("holding, server locks " + describe(locks));
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode;
  CLI::App app{"Creates a ComDemo object (COM starts com-demo-server) and exercises it.", "com-demo-client"};
  app.add_option("mode", mode,
                 "calls: every argument kind; events: events with a call back from inside; sinks: one sink advised "
                 "until refused; page: the page behind "
                 "the client site; hold: hold the object until killed; outlive: end while the server holds events; "
                 "stall: stop itself inside an event; watch: call and take events without end")
      ->required()
      ->check(CLI::IsMember({"calls", "events", "sinks", "page", "hold", "outlive", "stall", "watch"}));
  if (std::optional<int> status = ks::parseCommandLine(app, argc, argv)) return *status;
  // The remoting's warnings (a server dropped, and why) reach the console.
  log4cplus::Initializer initializer;
  ks::setUpProgramLog(false, "", nullptr);
  CoInitialize(nullptr);
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(kDemoProgId, &clsid);
  ComPtr<IDispatch> demo;
  if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::kIid, demo.putVoid());
  if (FAILED(hr)) {
    ErrorInfo info;
    GetErrorInfo(&info);
    std::fprintf(stderr, "com-demo-client: cannot create %s: %s %s\n", kDemoProgId, hresultName(hr).c_str(),
                 ks::win::utf16ToUtf8(info.description).c_str());
    return 1;
  }
  say("created");
  int rc = mode == "calls"     ? calls(demo.get())
           : mode == "events"  ? events(demo.get())
           : mode == "sinks"   ? sinks(demo.get())
           : mode == "page"    ? page(demo.get())
           : mode == "outlive" ? outlive(demo.get())
           : mode == "stall"   ? stall(demo.get())
           : mode == "watch"   ? watch(demo.get())
                               : hold(demo.get());
  Variant locks;
  kComDemoTable.call<&IComDemo::Locks>(demo.get(), static_cast<VARIANT*>(&locks));
  say("server locks " + describe(locks));
  demo.reset();
  CoUninitialize();
  return rc;
}
