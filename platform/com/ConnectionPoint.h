// Connection points: an object's outgoing interface (its events), to which
// any number of sinks connect with Advise and leave with Unadvise, and the
// firing of one event to every sink. `ConnectionPoint` is a member of the
// object that fires (its references count on that object); it is used on
// the object's thread. Sinks are reached through IDispatch. Each sink is
// charged to the account of the client that advised it (Ledger.h), and
// leaves when that client goes.
#pragma once

#include <map>
#include <span>
#include <vector>

#include "platform/com/Dispatch.h"
#include "platform/com/Ledger.h"

namespace ks::com {

class IConnectionPointContainer;

// Enumerators are not provided by this layer (their calls answer
// E_NOTIMPL); declared for the shape of the calls.
class IEnumConnections : public IUnknown {
 public:
  static constexpr IID kIid = guid("B196B287-BAB4-101A-B69C-00AA00341D07");

 protected:
  ~IEnumConnections() = default;
};
class IEnumConnectionPoints : public IUnknown {
 public:
  static constexpr IID kIid = guid("B196B285-BAB4-101A-B69C-00AA00341D07");

 protected:
  ~IEnumConnectionPoints() = default;
};

class IConnectionPoint : public IUnknown {
 public:
  static constexpr IID kIid = guid("B196B286-BAB4-101A-B69C-00AA00341D07");
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** out) = 0;

 protected:
  ~IConnectionPoint() = default;
};

class IConnectionPointContainer : public IUnknown {
 public:
  static constexpr IID kIid = guid("B196B284-BAB4-101A-B69C-00AA00341D07");
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) = 0;
  virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

// One outgoing interface of an object. Advise takes any sink that answers
// IDispatch (CONNECT_E_CANNOTCONNECT otherwise), up to ComSinks at once
// (ComSettings.h; CONNECT_E_ADVISELIMIT past it, with error information
// naming the setting), within its client's account (E_OUTOFMEMORY
// otherwise). The same sink may be advised again: each Advise has a cookie
// of its own and is counted. Cookies start at 1.
class ConnectionPoint final : public IConnectionPoint {
 public:
  // `owner` is the object's IUnknown and its container; neither is owned
  // (the connection point lives inside the owner).
  ConnectionPoint(const IID& iid, IConnectionPointContainer* owner) : iid_(iid), owner_(owner) {}
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return owner_->AddRef(); }
  ULONG Release() override { return owner_->Release(); }
  HRESULT GetConnectionInterface(IID* iid) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(DWORD cookie) override;
  HRESULT EnumConnections(IEnumConnections** out) override;

  const IID& iid() const { return iid_; }
  // The sinks now connected, in the order they connected.
  std::vector<ComPtr<IDispatch>> sinks() const;
  std::size_t sinkCount() const { return sinks_.size(); }
  // Drops every sink (the owner is going away, or closes).
  void clear();

  // Invokes `id` as a method on every sink with `args` (first parameter
  // first). A failing sink does not stop the others: the result is the last
  // failure (S_OK when none failed), and that sink's exception information
  // becomes the thread's error information. Sinks that connect or leave
  // during the firing are not affected until the next one.
  HRESULT fire(DISPID id, std::span<VARIANT> args);

 private:
  struct Sink {
    ComPtr<IDispatch> sink;
    Charge charge;
    Account::Closing unadviseWhenGone;
  };

  IID iid_;
  IConnectionPointContainer* owner_;
  std::map<DWORD, Sink> sinks_;
  DWORD nextCookie_ = 1;
};

// FindConnectionPoint over an object's connection points.
HRESULT findConnectionPoint(std::span<ConnectionPoint* const> points, REFIID iid, IConnectionPoint** out);

}  // namespace ks::com
