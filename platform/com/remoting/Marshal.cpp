/*
 * Turns VARIANTs and objects into their wire form and back for one connection. Outgoing values go
 * through `toWire`, which hands objects to `refFor` and, unless they are the peer's own, to
 * `lend`; incoming ones go through `fromWire` and `objectFromRef`. A reference with owner Sender
 * carries one count in the sender's table, so a message that goes unserved or unsent must pass
 * through `dropRefs` or `unlend` to bring that count back. Owner is relative to whoever sent the
 * message, so the same object changes from Sender to Receiver when it returns.
 */
#include "platform/com/remoting/Marshal.h"

#include <cstring>
#include <vector>

#include "platform/com/ClientSite.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Costs.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/HeldBytes.h"
#include "platform/com/remoting/Connection.h"
#include "platform/com/remoting/RemoteObject.h"

namespace ks::com::remoting {
namespace {

// Asks the object for each interface and releases the answer at once. The bits travel in the
// reference, so the peer's proxy can answer for these interfaces without a round trip: an object
// with IDispatch and IOleWindow gives kCapDispatch | kCapOleWindow.
std::uint8_t capsOf(IUnknown* object) {
  std::uint8_t caps = 0;
  auto has = [&](const IID& iid) {
    void* p = nullptr;
    if (FAILED(object->QueryInterface(iid, &p)) || !p) return false;
    static_cast<IUnknown*>(p)->Release();
    return true;
  };
  if (has(IDispatch::kIid)) caps |= kCapDispatch;
  if (has(IConnectionPointContainer::kIid)) caps |= kCapConnectionPoints;
  if (has(IOleObject::kIid)) caps |= kCapOleObject;
  if (has(IOleWindow::kIid)) caps |= kCapOleWindow;
  return caps;
}

// The references a message carries of the given owner, wherever they sit.
template <typename Fn>
void forEachRef(const WireMessage& m, Fn fn) {
  for (const WireValue& a : m.args)
    if (a.vt == VT_DISPATCH) fn(a.object);
  // Visited for each kind of message; the callers act only on owner Sender, so a reference to
  // nothing passes through without effect.
  fn(m.object);
  if (m.kind == FrameKind::Reply) {
    if (m.result.vt == VT_DISPATCH) fn(m.result.object);
    for (const auto& [index, v] : m.byRefOut)
      if (v.vt == VT_DISPATCH) fn(v.object);
  }
}

// What the object costs while the peer holds it: what it says it holds,
// when it says; other kinds are charged when they are made.
std::int64_t lentBytes(IUnknown* object) {
  // The entry itself has a cost even when the object reports nothing: one that says it holds 1000
  // bytes is charged kLentEntryBytes + 1000.
  std::int64_t bytes = cost::kLentEntryBytes;
  void* held = nullptr;
  if (SUCCEEDED(object->QueryInterface(IHeldBytes::kIid, &held)) && held) {
    bytes += static_cast<std::int64_t>(static_cast<IHeldBytes*>(held)->heldBytes());
    static_cast<IHeldBytes*>(held)->Release();
  }
  return bytes;
}

}  // namespace

ObjRef Marshal::lend(IUnknown* object, bool* refused) {
  ComPtr<IUnknown> unknown;
  // COM gives one IUnknown pointer per object whichever interface it is asked through. The table
  // finds earlier loans by that pointer, so another interface's pointer here could enter the same
  // object twice under two ids.
  object->QueryInterface(IUnknown::kIid, unknown.putVoid());
  if (!unknown) return {};
  ComPtr<IDispatch> dispatch;
  // May fail: the object is lent all the same, and a reference that later comes back for it gets
  // E_NOINTERFACE in `objectFromRef`.
  unknown->QueryInterface(IDispatch::kIid, dispatch.putVoid());
  // Runs object code, as `lentBytes` does, so both come before the table takes its lock.
  const std::uint8_t caps = capsOf(unknown.get());
  ObjectBound bound = ObjectBound::Lent;
  LentCharge charge;
  if (const std::shared_ptr<Account>& account = connection_.account()) {
    charge.account = account.get();
    charge.cost = Cost{lentBytes(unknown.get()), 0};
    charge.what = loan_ == ObjectTable::Loan::Call
                      ? "an object the server's call to this client would lend it (the call and what it carries, "
                        "an event for a page, say, are lost)"
                      : "an object lent to this client";
  }
  const std::optional<ObjectTable::Lent> lent =
      objects_.lend(std::move(unknown), std::move(dispatch), caps, loan_, &bound, charge);
  // The refused loan left no count behind, so there is nothing to undo. Without `refused` a caller
  // can't tell this null reference from that of a null object.
  if (!lent) {
    connection_.objectRefused(bound, loan_);
    if (refused) *refused = true;
    return {};
  }
  ObjRef r;
  r.owner = ObjRef::Owner::Sender;
  r.id = lent->id;
  r.caps = lent->caps;
  return r;
}

ObjRef Marshal::refFor(IDispatch* object, bool* refused) {
  if (!object) return {};
  // Only a proxy of this very connection goes back under the peer's id, with nothing counted. A
  // proxy of another connection means nothing to this peer, so it is lent like a local object.
  if (RemoteObject* remote = asRemoteObject(object); remote && remote->connection().get() == &connection_) {
    ObjRef r;
    r.owner = ObjRef::Owner::Receiver;
    r.id = remote->id();
    return r;
  }
  return lend(object, refused);
}

HRESULT Marshal::objectFromRef(const ObjRef& r, IDispatch** out) {
  *out = nullptr;
  switch (r.owner) {
    case ObjRef::Owner::None: return S_OK;
    case ObjRef::Owner::Receiver: {
      ObjectTable::Export e;
      // `find` copies the entry and so takes references of its own; the dispatch one is detached
      // to the caller. An id the peer has already let go is no longer found.
      if (!objects_.find(r.id, &e)) return CO_E_OBJNOTCONNECTED;
      if (!e.dispatch) return E_NOINTERFACE;
      *out = e.dispatch.detach();
      return S_OK;
    }
    case ObjRef::Owner::Sender: {
      // The proxy keeps a shared pointer to its connection, so the connection outlives each proxy
      // made for it.
      std::shared_ptr<Connection> owner = connection_.shared_from_this();
      // The lambda runs under the table's lock, and only when the id has no proxy yet; a known
      // proxy keeps the caps it was made with. `import` already counts the caller's reference, so
      // none is added here.
      RemoteObject* proxy = objects_.import(r.id, [&] { return new RemoteObject(owner, r.id, r.caps); });
      if (!proxy) {
        // The peer counted the reference it sent: it goes back at once.
        connection_.sendRelease(r.id, 1);
        connection_.objectRefused(ObjectBound::Held, loan_);
        return E_OUTOFMEMORY;
      }
      *out = static_cast<IDispatch*>(proxy);
      return S_OK;
    }
  }
  return RPC_E_INVALID_DATAPACKET;
}

HRESULT Marshal::toWire(const VARIANT& v, WireValue& w) {
  // One level of reference is followed and the inner type is sent: a by-reference variant holding
  // VT_I4 7 goes as VT_I4, 7, with byRef set. Other by-reference types end in DISP_E_BADVARTYPE.
  const VARIANT* value = &v;
  if (v.vt == (VT_BYREF | VT_VARIANT)) {
    if (!v.pvarVal) return E_POINTER;
    value = v.pvarVal;
    w.byRef = true;
  }
  w.vt = value->vt;
  switch (value->vt) {
    case VT_EMPTY:
    case VT_NULL: return S_OK;
    case VT_I4: w.i4 = value->lVal; return S_OK;
    case VT_R8: w.r8 = value->dblVal; return S_OK;
    case VT_BOOL: w.boolean = value->boolVal; return S_OK;
    case VT_BSTR: w.text = bstrView(value->bstrVal); return S_OK;
    case VT_DISPATCH: {
      bool refused = false;
      // A null pointer is a valid value and gives a null reference with S_OK; only the flag
      // separates it from a refused loan.
      w.object = refFor(value->pdispVal, &refused);
      return refused ? E_OUTOFMEMORY : S_OK;
    }
    default: return DISP_E_BADVARTYPE;
  }
}

HRESULT Marshal::fromWire(const WireValue& w, VARIANT& v) {
  // Frees what `v` held, so it must be an initialised VARIANT. The type is set only once the value
  // is there, so a failure leaves it empty.
  VariantClear(&v);
  switch (w.vt) {
    case VT_EMPTY:
    case VT_NULL: v.vt = w.vt; return S_OK;
    case VT_I4: v.vt = VT_I4, v.lVal = w.i4; return S_OK;
    case VT_R8: v.vt = VT_R8, v.dblVal = w.r8; return S_OK;
    case VT_BOOL: v.vt = VT_BOOL, v.boolVal = w.boolean; return S_OK;
    case VT_BSTR:
      v.bstrVal = bstrFromUtf16(w.text);
      if (!v.bstrVal) return E_OUTOFMEMORY;
      v.vt = VT_BSTR;
      return S_OK;
    case VT_DISPATCH: {
      IDispatch* d = nullptr;
      const HRESULT hr = objectFromRef(w.object, &d);
      if (FAILED(hr)) return hr;
      v.vt = VT_DISPATCH;
      // The reference `objectFromRef` gave passes to the variant. For owner None it is VT_DISPATCH
      // with a null pointer.
      v.pdispVal = d;
      return S_OK;
    }
    default: return DISP_E_BADVARTYPE;
  }
}

void Marshal::dropRefs(const WireMessage& m) {
  forEachRef(m, [&](const ObjRef& r) {
    // The message came from the peer, so Sender means an object the peer lent; references to this
    // side's own objects were not counted.
    if (r.owner == ObjRef::Owner::Sender) connection_.sendRelease(r.id, 1);
  });
}

void Marshal::unlend(const WireMessage& m) {
  // Holds the last references until each count is back, so the objects go only when the function
  // ends.
  std::vector<ObjectTable::Export> gone;
  forEachRef(m, [&](const ObjRef& r) {
    if (r.owner != ObjRef::Owner::Sender) return;
    if (std::optional<ObjectTable::Export> e = objects_.release(r.id, 1)) gone.push_back(std::move(*e));
  });
}

bool unchanged(const WireValue& sent, const WireValue& back) {
  if (sent.vt != back.vt) return false;
  switch (sent.vt) {
    case VT_EMPTY:
    case VT_NULL: return true;
    case VT_I4: return sent.i4 == back.i4;
    // Compares the bits: a NaN equals the same NaN, while 0.0 and -0.0 count as different.
    case VT_R8: return std::memcmp(&sent.r8, &back.r8, sizeof sent.r8) == 0;
    case VT_BOOL: return sent.boolean == back.boolean;
    case VT_BSTR: return sent.text == back.text;
    case VT_DISPATCH:
      // An object sent as Sender 5 comes back as Receiver 5. Any pairing but this and null for
      // null counts as changed.
      return (sent.object.owner == ObjRef::Owner::None && back.object.owner == ObjRef::Owner::None) ||
             (sent.object.owner == ObjRef::Owner::Sender && back.object.owner == ObjRef::Owner::Receiver &&
              sent.object.id == back.object.id);
    default: return false;
  }
}

WireExcepInfo excepToWire(const EXCEPINFO& e) {
  WireExcepInfo w;
  w.present = true;
  w.scode = e.scode;
  w.source = bstrView(e.bstrSource);
  w.description = bstrView(e.bstrDescription);
  w.helpFile = bstrView(e.bstrHelpFile);
  w.helpContext = e.dwHelpContext;
  return w;
}

void excepFromWire(const WireExcepInfo& w, EXCEPINFO* e) {
  clearExcepInfo(e);
  e->scode = w.scode;
  e->bstrSource = bstrFromUtf16(w.source);
  e->bstrDescription = bstrFromUtf16(w.description);
  e->bstrHelpFile = bstrFromUtf16(w.helpFile);
  e->dwHelpContext = w.helpContext;
}

}  // namespace ks::com::remoting
