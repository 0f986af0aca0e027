/*
 * Carries each verb through three steps: `ask` checks the caller's arguments and fills the
 * request, `serve` makes the real call on the other side and fills the reply, and `answer` turns
 * the reply into the caller's results. Objects travel as references that the `Marshal` makes and
 * resolves. `CreateInstance`, `LockServer` and `Advise` also bring back the thread's error
 * information, through `withReason` and `takeReason`; `Invoke` has its own exception fields for
 * that.
 */
#include "platform/com/remoting/Verbs.h"

#include "platform/com/CallingPeer.h"
#include "platform/com/ClientSite.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Costs.h"
#include "platform/com/ErrorInfo.h"

namespace ks::com::remoting::verbs {
namespace {

// An object that is no container gives CONNECT_E_NOCONNECTION, whatever its `QueryInterface` said;
// otherwise the container's own result comes back.
HRESULT connectionPointOf(IUnknown* object, REFIID iid, ComPtr<IConnectionPoint>& cp) {
  ComPtr<IConnectionPointContainer> cpc;
  if (FAILED(object->QueryInterface(IConnectionPointContainer::kIid, cpc.putVoid()))) return CONNECT_E_NOCONNECTION;
  return cpc->FindConnectionPoint(iid, cp.put());
}

// What `serve` said of its failure goes with the reply, so that the caller
// reads the reason as a call in its own process would give it.
HRESULT withReason(Served& s, HRESULT (*serve)(Served&)) {
  // Cleared first, or a reason left on this thread by an earlier call would go out as this one's.
  clearErrorInfo();
  const HRESULT hr = serve(s);
  if (ErrorInfo info; FAILED(hr) && GetErrorInfo(&info) == S_OK)
    s.reply.excep = {true, hr, info.source, info.description, info.helpFile, info.helpContext};
  return hr;
}

// The reason a reply carries becomes the caller's error information.
HRESULT takeReason(const WireMessage& rep) {
  // On success, or when the reply has no reason, the thread's error information stays as it was.
  if (FAILED(rep.hr) && rep.excep.present)
    SetErrorInfo({rep.excep.source, rep.excep.description, rep.excep.helpFile, rep.excep.helpContext});
  return rep.hr;
}

HRESULT createInstance(Served& s) {
  // The class id in the request must be the one this side serves; having some class object is not
  // enough.
  if (!s.classObject || s.request.clsid != s.clsid) return CLASS_E_CLASSNOTAVAILABLE;
  ComPtr<IUnknown> object;
  const HRESULT hr = s.classObject->CreateInstance(nullptr, s.request.iid, object.putVoid());
  if (FAILED(hr)) return hr;
  if (!object) return E_UNEXPECTED;
  bool refused = false;
  // `object` keeps the new object alive while it is lent and lets go of its own reference on
  // return, so a refused loan leaves none behind here.
  s.reply.object = s.marshal.lend(object.get(), &refused);
  return refused ? E_OUTOFMEMORY : hr;
}

HRESULT lockServer(Served& s) {
  if (!s.classObject) return CLASS_E_CLASSNOTAVAILABLE;
  // An unlock needs an earlier lock counted in `serverLocks`, so the count never falls below zero.
  if (!s.request.lock && s.serverLocks == 0) return E_UNEXPECTED;
  if (s.request.lock && !ServerBounds::mayLock(s.serverLocks, s.limits)) return E_OUTOFMEMORY;
  if (s.request.lock) {
    // The charge is taken before the count moves: when it fails, `serverLocks` and `lockCharges`
    // are both unchanged and the class object has not been called.
    Charge charge;
    if (const HRESULT hr = callingAccount()->take(cost::kServerLock, "a server lock", &charge); FAILED(hr)) return hr;
    s.lockCharges.push_back(std::move(charge));
  } else if (!s.lockCharges.empty()) {
    // Each lock was charged the same `kServerLock`, so it makes no difference which charge an
    // unlock drops.
    s.lockCharges.pop_back();
  }
  s.serverLocks += s.request.lock ? 1 : -1;
  return s.classObject->LockServer(s.request.lock ? TRUE : FALSE);
}

HRESULT advise(Served& s) {
  // The sink is held in `Served`, not in a local, so it outlasts this function. It is resolved
  // before the connection point is looked up, so a bad reference is the failure reported first.
  if (const HRESULT hr = s.marshal.objectFromRef(s.request.object, s.lent.put()); FAILED(hr)) return hr;
  if (!s.lent) return E_POINTER;
  ComPtr<IConnectionPoint> cp;
  if (const HRESULT hr = connectionPointOf(s.target.unknown.get(), s.request.iid, cp); FAILED(hr)) return hr;
  DWORD cookie = 0;
  const HRESULT hr = cp->Advise(s.lent.get(), &cookie);
  s.reply.cookie = cookie;
  return hr;
}

}  // namespace

// ---- CreateInstance ----

HRESULT CreateInstance::ask(Marshal&, WireMessage& req, const CLSID& clsid, REFIID iid, void** out) {
  // The result is nulled before anything is sent, so a call that fails on the way leaves the
  // caller a null and not a stray pointer.
  if (!out) return E_POINTER;
  *out = nullptr;
  req.clsid = clsid;
  req.iid = iid;
  return S_OK;
}

HRESULT CreateInstance::answer(Marshal& marshal, WireMessage& rep, const CLSID&, REFIID iid, void** out) {
  IDispatch* object = nullptr;
  // Resolved before the reply's result is looked at: an object that came with a failure is then
  // owned by `held` and released on return.
  const HRESULT got = marshal.objectFromRef(rep.object, &object);
  ComPtr<IDispatch> held = ComPtr<IDispatch>::adopt(object);
  if (FAILED(rep.hr)) return takeReason(rep);
  if (FAILED(got)) return got;
  if (!held) return E_UNEXPECTED;
  // The object arrives as an `IDispatch`, while the caller asked for `iid`. The query gives the
  // caller a reference of its own, and `held` drops the first.
  return held->QueryInterface(iid, out);
}

HRESULT CreateInstance::serve(Served& s) { return withReason(s, createInstance); }

// ---- LockServer ----

HRESULT LockServer::ask(Marshal&, WireMessage& req, bool lock) {
  req.lock = lock;
  return S_OK;
}

HRESULT LockServer::answer(Marshal&, WireMessage& rep, bool) { return takeReason(rep); }

HRESULT LockServer::serve(Served& s) { return withReason(s, lockServer); }

// ---- QueryInterface, FindConnectionPoint ----

HRESULT InterfaceQuestion::ask(Marshal&, WireMessage& req, REFIID iid) {
  req.iid = iid;
  return S_OK;
}

HRESULT InterfaceQuestion::answer(Marshal&, WireMessage& rep, REFIID) { return rep.hr; }

HRESULT QueryInterface::serve(Served& s) {
  // Only the result travels back. The interface found is released at once, so the question lends
  // the peer nothing.
  ComPtr<IUnknown> p;
  return s.target.unknown->QueryInterface(s.request.iid, p.putVoid());
}

// ---- GetIDsOfNames ----

HRESULT GetIDsOfNames::ask(Marshal&, WireMessage& req, LPOLESTR* names, UINT count, DISPID* ids) {
  if (!ids || (count > 0 && !names)) return E_POINTER;
  // A null name is sent as an empty one, not skipped, so that each id in the reply still lines up
  // with its name.
  for (UINT i = 0; i < count; ++i) req.names.emplace_back(names[i] ? std::u16string_view(names[i]) : u"");
  return S_OK;
}

HRESULT GetIDsOfNames::answer(Marshal&, WireMessage& rep, LPOLESTR*, UINT count, DISPID* ids) {
  // The count is the caller's, not the reply's: for 3 names and 2 ids the third becomes
  // DISPID_UNKNOWN, and ids beyond `count` are ignored.
  for (UINT i = 0; i < count; ++i) ids[i] = i < rep.ids.size() ? rep.ids[i] : DISPID_UNKNOWN;
  return rep.hr;
}

HRESULT GetIDsOfNames::serve(Served& s) {
  if (!s.target.dispatch) return E_NOINTERFACE;
  // `LPOLESTR` points to writable text, so the object gets a copy. The copy must not grow once the
  // pointers are taken.
  std::vector<std::u16string> names = s.request.names;
  std::vector<LPOLESTR> pointers;
  for (auto& n : names) pointers.push_back(n.data());
  // Sized to the names, since the object writes one id for each; an id it does not write goes back
  // as DISPID_UNKNOWN.
  s.reply.ids.assign(names.size(), DISPID_UNKNOWN);
  return s.target.dispatch->GetIDsOfNames(IID_NULL, pointers.data(), static_cast<UINT>(pointers.size()),
                                          LOCALE_USER_DEFAULT, s.reply.ids.data());
}

// ---- Invoke ----

HRESULT Invoke::ask(Marshal& marshal, WireMessage& req, DISPID dispid, WORD flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO*, UINT* argErr) {
  if (!params) return E_INVALIDARG;
  if (params->cArgs > 0 && !params->rgvarg) return E_POINTER;
  req.dispid = dispid;
  req.flags = flags;
  // Tells the serving side whether to pass the object a place for a result or null.
  req.wantResult = result != nullptr;
  req.args.resize(params->cArgs);
  // The arguments keep their order in `rgvarg`, so the index in `argErr` means the same on both
  // sides.
  for (UINT i = 0; i < params->cArgs; ++i)
    if (const HRESULT hr = marshal.toWire(params->rgvarg[i], req.args[i]); FAILED(hr)) {
      if (argErr) *argErr = i;
      return hr;
    }
  if (params->cNamedArgs > 0 && params->rgdispidNamedArgs)
    req.namedArgs.assign(params->rgdispidNamedArgs, params->rgdispidNamedArgs + params->cNamedArgs);
  return S_OK;
}

HRESULT Invoke::answer(Marshal& marshal, WireMessage& rep, DISPID, WORD, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excepInfo, UINT* argErr) {
  // Initialised, not cleared: `result` is an out parameter, and what it held before is not read or
  // freed.
  if (result) VariantInit(result);
  Variant value;
  // A result by reference has nothing on this side to refer to, so it is treated as a malformed
  // reply.
  HRESULT got = rep.result.byRef ? RPC_E_INVALID_DATAPACKET : marshal.fromWire(rep.result, value);
  if (result && SUCCEEDED(got)) *result = value.detach();
  if (argErr) *argErr = rep.argErr;
  if (excepInfo && rep.excep.present) excepFromWire(rep.excep, excepInfo);
  // One bad value does not stop the others from being written back; `got` remembers the last
  // failure.
  for (const auto& [index, v] : rep.byRefOut) {
    Variant fresh;
    const HRESULT hr = v.byRef ? RPC_E_INVALID_DATAPACKET : marshal.fromWire(v, fresh);
    if (FAILED(hr)) {
      got = hr;
      continue;
    }
    // The index comes from the peer. It must lie within the caller's arguments and name one passed
    // as a reference to a VARIANT, or the write would land where the caller offered no room.
    if (index >= params->cArgs || params->rgvarg[index].vt != (VT_BYREF | VT_VARIANT) ||
        !params->rgvarg[index].pvarVal) {
      got = RPC_E_INVALID_DATAPACKET;
      continue;
    }
    VARIANT* target = params->rgvarg[index].pvarVal;
    // Frees the caller's old value before the new one takes its place; `detach` hands over
    // ownership, so `fresh` does not free it again.
    VariantClear(target);
    *target = fresh.detach();
  }
  // The call's own failure comes first: DISP_E_EXCEPTION stays even if a value did not convert,
  // while S_OK with a bad value becomes that value's error.
  return FAILED(got) && SUCCEEDED(rep.hr) ? got : rep.hr;
}

HRESULT Invoke::serve(Served& s) {
  const WireMessage& m = s.request;
  const std::size_t n = m.args.size();
  // Sized once, before the loop: `rgvarg` will hold pointers into `targets`, which a later resize
  // could move.
  s.values.resize(n);
  s.targets.resize(n);
  std::vector<VARIANT> rgvarg(n);
  HRESULT bad = S_OK;
  for (std::size_t i = 0; i < n; ++i) {
    const WireValue& w = m.args[i];
    // Decoding goes on past a bad argument, but the first failure is the one reported: if 1 and 3
    // are bad, `argErr` is 1.
    if (const HRESULT hr = s.marshal.fromWire(w, w.byRef ? s.targets[i] : s.values[i]); FAILED(hr) && SUCCEEDED(bad)) {
      bad = hr;
      s.reply.argErr = static_cast<std::uint32_t>(i);
    }
    if (w.byRef) {
      rgvarg[i].vt = VT_BYREF | VT_VARIANT;
      rgvarg[i].pvarVal = &s.targets[i];
    } else {
      // A plain copy of the VARIANT's bits. `values` still owns the contents, and `rgvarg` must
      // not be cleared.
      rgvarg[i] = s.values[i];
    }
  }
  if (FAILED(bad)) return bad;
  if (!s.target.dispatch) return E_NOINTERFACE;
  std::vector<DISPID> named = m.namedArgs;
  DISPPARAMS params;
  params.rgvarg = rgvarg.data();
  params.cArgs = static_cast<UINT>(n);
  params.rgdispidNamedArgs = named.data();
  params.cNamedArgs = static_cast<UINT>(named.size());
  Variant result;
  EXCEPINFO excep;
  UINT argErr = 0;
  const HRESULT hr = s.target.dispatch->Invoke(m.dispid, IID_NULL, LOCALE_USER_DEFAULT, m.flags, &params,
                                               m.wantResult ? &result : nullptr, &excep, &argErr);
  s.reply.argErr = argErr;
  // The exception goes along only when the object filled something in; it is copied to the reply
  // before `clearExcepInfo` frees its strings.
  if (FAILED(hr) && (excep.scode != 0 || excep.bstrDescription || excep.bstrSource))
    s.reply.excep = excepToWire(excep);
  clearExcepInfo(&excep);
  if (const HRESULT w = s.marshal.toWire(result, s.reply.result); FAILED(w)) return w;
  for (std::size_t i = 0; i < n; ++i) {
    if (!m.args[i].byRef) continue;
    WireValue out;
    // A value the callee left as it came needs no way back; the caller's
    // VARIANT already holds it.
    if (SUCCEEDED(s.marshal.toWire(s.targets[i], out)) && !unchanged(m.args[i], out))
      s.reply.byRefOut.emplace_back(static_cast<std::uint32_t>(i), out);
  }
  return hr;
}

HRESULT FindConnectionPoint::serve(Served& s) {
  // As with `QueryInterface`, the point found is released here and only the result is sent.
  ComPtr<IConnectionPoint> cp;
  return connectionPointOf(s.target.unknown.get(), s.request.iid, cp);
}

// ---- Advise, Unadvise ----

HRESULT Advise::ask(Marshal& marshal, WireMessage& req, REFIID iid, IUnknown* sink, DWORD* cookie) {
  if (!sink || !cookie) return E_POINTER;
  *cookie = 0;
  ComPtr<IDispatch> d;
  // References carry an `IDispatch`, so a sink without one cannot be called from the other side
  // and is turned down before anything is sent.
  if (FAILED(sink->QueryInterface(IDispatch::kIid, d.putVoid())) || !d) return CONNECT_E_CANNOTCONNECT;
  req.iid = iid;
  bool refused = false;
  req.object = marshal.refFor(d.get(), &refused);
  return refused ? E_OUTOFMEMORY : S_OK;
}

HRESULT Advise::answer(Marshal&, WireMessage& rep, REFIID, IUnknown*, DWORD* cookie) {
  *cookie = rep.cookie;
  return takeReason(rep);
}

HRESULT Advise::serve(Served& s) { return withReason(s, advise); }

HRESULT Unadvise::ask(Marshal&, WireMessage& req, REFIID iid, DWORD cookie) {
  req.iid = iid;
  req.cookie = cookie;
  return S_OK;
}

HRESULT Unadvise::answer(Marshal&, WireMessage& rep, REFIID, DWORD) { return rep.hr; }

HRESULT Unadvise::serve(Served& s) {
  // The point is looked up again by `iid`, because a cookie has meaning only to the connection
  // point that gave it out.
  ComPtr<IConnectionPoint> cp;
  if (const HRESULT hr = connectionPointOf(s.target.unknown.get(), s.request.iid, cp); FAILED(hr)) return hr;
  return cp->Unadvise(s.request.cookie);
}

// ---- SetClientSite, GetClientSite ----

HRESULT SetClientSite::ask(Marshal& marshal, WireMessage& req, IDispatch* site) {
  bool refused = false;
  req.object = marshal.refFor(site, &refused);
  return refused ? E_OUTOFMEMORY : S_OK;
}

HRESULT SetClientSite::answer(Marshal&, WireMessage& rep, IDispatch*) { return rep.hr; }

HRESULT SetClientSite::serve(Served& s) {
  if (const HRESULT hr = s.marshal.objectFromRef(s.request.object, s.lent.put()); FAILED(hr)) return hr;
  ComPtr<IOleObject> ole;
  if (FAILED(s.target.unknown->QueryInterface(IOleObject::kIid, ole.putVoid()))) return E_NOINTERFACE;
  // Unlike in `advise`, a null object is passed on: in OLE, setting a null site takes the present
  // one away.
  return ole->SetClientSite(s.lent.get());
}

HRESULT GetClientSite::ask(Marshal&, WireMessage&, IDispatch** site) {
  if (!site) return E_POINTER;
  *site = nullptr;
  return S_OK;
}

HRESULT GetClientSite::answer(Marshal& marshal, WireMessage& rep, IDispatch** site) {
  const HRESULT got = marshal.objectFromRef(rep.object, site);
  // The peer's failure is reported ahead of a reference that did not resolve.
  return FAILED(rep.hr) ? rep.hr : got;
}

HRESULT GetClientSite::serve(Served& s) {
  ComPtr<IOleObject> ole;
  if (FAILED(s.target.unknown->QueryInterface(IOleObject::kIid, ole.putVoid()))) return E_NOINTERFACE;
  const HRESULT hr = ole->GetClientSite(s.lent.put());
  // A site that may not be lent fails the call, even though the object itself returned it.
  bool refused = false;
  s.reply.object = s.marshal.refFor(s.lent.get(), &refused);
  return refused ? E_OUTOFMEMORY : hr;
}

// ---- GetWindow ----

HRESULT GetWindow::ask(Marshal&, WireMessage&, win::HWND* window) {
  if (!window) return E_POINTER;
  *window = 0;
  return S_OK;
}

HRESULT GetWindow::answer(Marshal&, WireMessage& rep, win::HWND* window) {
  // After a failure the window stays 0, as `ask` set it.
  if (SUCCEEDED(rep.hr)) *window = rep.window;
  return rep.hr;
}

HRESULT GetWindow::serve(Served& s) {
  ComPtr<IOleWindow> window;
  if (FAILED(s.target.unknown->QueryInterface(IOleWindow::kIid, window.putVoid()))) return E_NOINTERFACE;
  return window->GetWindow(&s.reply.window);
}

}  // namespace ks::com::remoting::verbs
