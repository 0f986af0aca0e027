// The proxy of an object that lives across a connection: IDispatch, and the
// object's connection points, client site and window when it has them, each call a
// round trip; its dispatch calls can also be started without waiting
// (`IDispatchLater`). One proxy per remote object per connection, so an object
// passed twice is the same pointer. Its reference counts are kept by its
// connection; it is deleted when the last reference goes, after which the
// remote side is told to release what this side held. Calls on the
// connection's thread; references from any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/com/ClientSite.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/DispatchLater.h"
#include "platform/com/remoting/Connection.h"

namespace ks::com::remoting {

class RemoteObject final : public IDispatch,
                           public IDispatchLater,
                           public IConnectionPointContainer,
                           public IOleObject,
                           public IOleWindow {
 public:
  // Asked of any object to learn whether it is a proxy (never crosses a
  // connection; the answer carries no reference).
  static constexpr IID kIid = guid("6f1d8c2a-3b47-4e59-9a10-c4d2e8b7f305");

  RemoteObject(std::shared_ptr<Connection> connection, std::uint64_t id, std::uint8_t caps)
      : connection_(std::move(connection)), id_(id), caps_(caps) {}

  const std::shared_ptr<Connection>& connection() const { return connection_; }
  std::uint64_t id() const { return id_; }

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return connection_->addRefProxy(this); }
  ULONG Release() override { return connection_->releaseProxy(this); }

  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override;

  HRESULT GetIDOfNameLater(std::u16string name, IdLaterDone done) override;
  HRESULT InvokeLater(DISPID id, WORD flags, std::vector<Variant> args, bool byRef, InvokeLaterDone done) override;

  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override;
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

  HRESULT SetClientSite(IDispatch* site) override;
  HRESULT GetClientSite(IDispatch** site) override;

  HRESULT GetWindow(win::HWND* window) override;

 private:
  friend class Connection;
  friend class ObjectTable;
  ~RemoteObject() = default;

  std::shared_ptr<Connection> connection_;
  const std::uint64_t id_;
  const std::uint8_t caps_;
  // Guarded by the lock of the connection's object table.
  ULONG refs_ = 0;
  std::uint32_t remoteRefs_ = 0;
};

// The `RemoteObject` behind `object` when it is one, without a reference.
RemoteObject* asRemoteObject(IUnknown* object);

}  // namespace ks::com::remoting
