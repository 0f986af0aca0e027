// Typed interfaces over a remote object. The remoting carries IDispatch
// calls only; a dual interface (one whose methods are also reachable by
// DISPID) gets a wrapper that turns each typed method into an Invoke, so
// that a caller may ask a remote object for it as for a local one. The
// interface's owner registers a factory for its wrapper once at start-up;
// a proxy asked for that interface checks with the remote object and, when
// it has it, hands out a new wrapper, whose failures leave the remote
// object's words as the thread's error information, as a local object's
// do. The table may be used from any thread; a wrapper lives on its
// proxy's thread.
#pragma once

#include <atomic>
#include <optional>

#include "platform/com/DispatchTable.h"

namespace ks::com {

// A new wrapper with one reference, answering the interface over `remote`.
using InterfaceProxyFactory = IUnknown* (*)(IDispatch* remote);

void registerInterfaceProxy(REFIID iid, InterfaceProxyFactory factory);
// Removes the entry when it is still `factory` (a library that registered
// its wrappers revokes them before it is unloaded).
void revokeInterfaceProxy(REFIID iid, InterfaceProxyFactory factory);
std::optional<InterfaceProxyFactory> findInterfaceProxy(REFIID iid);

// The base of a wrapper for the dual interface `I` described by `kTable`:
// IUnknown and IDispatch go to the remote object (so identity holds); a
// derived class writes each typed method as
// `return call<&I::Method>(args...);`.
template <typename I, const DispatchTable& kTable>
class DispatchWrapper : public I {
 public:
  explicit DispatchWrapper(IDispatch* remote) : remote_(remote) {}
  virtual ~DispatchWrapper() = default;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == I::kIid) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    return remote_->QueryInterface(iid, out);
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(UINT* count) override { return remote_->GetTypeInfoCount(count); }
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    return remote_->GetTypeInfo(index, lcid, info);
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return remote_->GetIDsOfNames(riid, names, count, lcid, ids);
  }
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override {
    return remote_->Invoke(id, riid, lcid, flags, params, result, excepInfo, argErr);
  }

 protected:
  template <auto M, typename... A>
  HRESULT call(A... args) {
    return kTable.template call<M>(remote_.get(), args...);
  }

 private:
  ComPtr<IDispatch> remote_;
  std::atomic<ULONG> refs_{0};
};

}  // namespace ks::com
