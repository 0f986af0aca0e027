/*
 * Carries COM calls on a proxy to the object behind it, naming that object by its id on the
 * connection. `QueryInterface` answers from the caps that came with the reference where it can and
 * asks the peer for interfaces that need a wrapper. Calls made with `call` bring their HRESULT
 * straight back; the `Later` ones put their arguments and results in a shared block that lives
 * until the callback has run. Connection points are small local objects that hold the proxy and
 * forward through it.
 */
#include "platform/com/remoting/RemoteObject.h"

#include "platform/com/InterfaceProxy.h"
#include "platform/com/remoting/Verbs.h"

namespace ks::com::remoting {
namespace {

// A connection point of a remote object: Advise and Unadvise cross to it.
class RemoteConnectionPoint final : public ComObject<IConnectionPoint> {
 public:
  // Holding the proxy as IDispatch keeps it, and through it the connection, alive for as long as
  // the connection point is.
  RemoteConnectionPoint(RemoteObject* owner, const IID& iid) : owner_(static_cast<IDispatch*>(owner)), iid_(iid) {}

  HRESULT GetConnectionInterface(IID* iid) override {
    if (!iid) return E_POINTER;
    *iid = iid_;
    return S_OK;
  }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) override {
    if (!out) return E_POINTER;
    return owner_->QueryInterface(IConnectionPointContainer::kIid, reinterpret_cast<void**>(out));
  }
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
    RemoteObject* o = remote();
    // The point is named by object id and interface on each call, so any instance made for the
    // same pair serves equally well.
    return o->connection()->call<verbs::Advise>(o->id(), iid_, sink, cookie);
  }
  HRESULT Unadvise(DWORD cookie) override {
    RemoteObject* o = remote();
    return o->connection()->call<verbs::Unadvise>(o->id(), iid_, cookie);
  }
  HRESULT EnumConnections(IEnumConnections** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

 private:
  // The downcast holds because the constructor, the only place that sets `owner_`, takes a
  // RemoteObject.
  RemoteObject* remote() const { return static_cast<RemoteObject*>(owner_.get()); }

  ComPtr<IDispatch> owner_;
  IID iid_;
};

}  // namespace

// The answer to kIid carries no reference, so nothing is released here and the result is valid
// only while the caller holds `object`.
RemoteObject* asRemoteObject(IUnknown* object) {
  if (!object) return nullptr;
  void* p = nullptr;
  if (FAILED(object->QueryInterface(RemoteObject::kIid, &p))) return nullptr;
  return static_cast<RemoteObject*>(p);
}

HRESULT RemoteObject::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid == kIid) {
    *out = this;  // no reference: see kIid
    return S_OK;
  }
  // The class has several IUnknown bases. IUnknown must come from the same one each time, or
  // comparing pointers for identity, as the object table does, would fail.
  if (iid == IUnknown::kIid || (iid == IDispatch::kIid && (caps_ & kCapDispatch))) {
    *out = static_cast<IDispatch*>(this);
  } else if (iid == IDispatchLater::kIid && (caps_ & kCapDispatch)) {
    *out = static_cast<IDispatchLater*>(this);
  } else if (iid == IConnectionPointContainer::kIid && (caps_ & kCapConnectionPoints)) {
    *out = static_cast<IConnectionPointContainer*>(this);
  } else if (iid == IOleObject::kIid && (caps_ & kCapOleObject)) {
    *out = static_cast<IOleObject*>(this);
  } else if (iid == IOleWindow::kIid && (caps_ & kCapOleWindow)) {
    *out = static_cast<IOleWindow*>(this);
  } else if (auto factory = findInterfaceProxy(iid); factory && (caps_ & kCapDispatch)) {
    // The peer's object is asked first, so a wrapper is made only for an interface it really
    // answers.
    if (const HRESULT hr = connection_->call<verbs::QueryInterface>(id_, iid); FAILED(hr)) return hr;
    IUnknown* wrapper = (*factory)(static_cast<IDispatch*>(this));
    if (!wrapper) return E_OUTOFMEMORY;
    const HRESULT hr = wrapper->QueryInterface(iid, out);
    // Drops the reference the wrapper was made with; the caller's is the one its QueryInterface
    // added. If that failed, this lets the wrapper go.
    wrapper->Release();
    return hr;
  } else {
    return E_NOINTERFACE;
  }
  // Reached only where `*out` points at this proxy; the wrapper branch has returned with its own
  // reference.
  AddRef();
  return S_OK;
}

HRESULT RemoteObject::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT RemoteObject::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return DISP_E_BADINDEX;
}

HRESULT RemoteObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  // The interface id and locale are not passed on.
  return connection_->call<verbs::GetIDsOfNames>(id_, names, count, ids);
}

HRESULT RemoteObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* excepInfo, UINT* argErr) {
  return connection_->call<verbs::Invoke>(id_, id, flags, params, result, excepInfo, argErr);
}

HRESULT RemoteObject::GetIDOfNameLater(std::u16string name, IdLaterDone done) {
  // The call gets pointers into this block, which must therefore stay put until the answer; the
  // callback's capture keeps it alive.
  struct Call {
    std::u16string name;
    LPOLESTR names[1];
    DISPID id = DISPID_UNKNOWN;
  };
  auto call = std::make_shared<Call>();
  call->name = std::move(name);
  // Taken after the name has reached its final place: a short string keeps its characters inside
  // the object, so moving it later would leave this pointer behind.
  call->names[0] = call->name.data();
  return connection_->callLater<verbs::GetIDsOfNames>(
      id_, [call, done = std::move(done)](HRESULT hr) { done(hr, call->id); }, call->names, UINT{1}, &call->id);
}

HRESULT RemoteObject::InvokeLater(DISPID id, WORD flags, std::vector<Variant> args, bool byRef, InvokeLaterDone done) {
  struct Call {
    Call(std::vector<Variant> a, bool r) : args(std::move(a), r) {}
    HeldArguments args;
    Variant result;
    EXCEPINFO excep;
    UINT argErr = 0;
  };
  // Arguments, result and error details share one block, since all are reached by pointer after
  // this method has returned.
  auto call = std::make_shared<Call>(std::move(args), byRef);
  return connection_->callLater<verbs::Invoke>(
      id_,
      [call, byRef, done = std::move(done)](HRESULT hr) {
        DispatchAnswer answer;
        answer.hr = hr;
        answer.result = std::move(call->result);
        // Copied before the next line clears the strings it reads from.
        if (call->excep.bstrDescription) answer.description = std::u16string(bstrView(call->excep.bstrDescription));
        clearExcepInfo(&call->excep);
        // Arguments are handed back only when they went by reference; otherwise the answer's list
        // is left as it was made.
        if (byRef) answer.args = call->args.take();
        done(answer);
      },
      id, flags, call->args.params(), static_cast<VARIANT*>(&call->result), &call->excep, &call->argErr);
}

HRESULT RemoteObject::EnumConnectionPoints(IEnumConnectionPoints** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

HRESULT RemoteObject::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Asks the peer first, so a missing connection point fails here and not at the first Advise.
  // Each success makes a new local object, so two finds of the same point give different pointers.
  if (const HRESULT hr = connection_->call<verbs::FindConnectionPoint>(id_, iid); FAILED(hr)) return hr;
  *out = makeObject<IConnectionPoint, RemoteConnectionPoint>(this, iid).detach();
  return S_OK;
}

HRESULT RemoteObject::SetClientSite(IDispatch* site) { return connection_->call<verbs::SetClientSite>(id_, site); }

HRESULT RemoteObject::GetClientSite(IDispatch** site) { return connection_->call<verbs::GetClientSite>(id_, site); }

HRESULT RemoteObject::GetWindow(win::HWND* window) { return connection_->call<verbs::GetWindow>(id_, window); }

}  // namespace ks::com::remoting
