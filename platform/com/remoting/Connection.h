// One connection between a client and a local server over a Unix socket.
// Both ends call: the client calls the server's objects, the server calls
// the client's (event sinks, the page). Each end keeps the objects it lent
// the other (exports, with the references the other holds) and one proxy
// per object it was lent (imports), so an object passed twice is the same
// proxy. A caller waiting for its reply serves the calls that arrive
// meanwhile, so a call back from inside a call does not deadlock. When the
// connection ends, every reference the peer held is released.
//
// A connection belongs to the thread that opened it: its socket is watched
// by that thread's message loop, incoming calls run there, and outgoing
// calls must be made there (RPC_E_WRONG_THREAD otherwise). Proxies may be
// released from any thread. Locks: `mutex_` guards the tables, the reply
// slots and the state; `readMutex_` the bytes read but not yet handled;
// `writeMutex_` the socket's sending side. No lock is held while object
// code runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/com/ClassFactory.h"
#include "platform/com/remoting/Wire.h"
#include "platform/msg/Msg.h"

namespace ks::com::remoting {

class RemoteObject;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  enum class Side { Client, Server };

  // Takes the connected socket and watches it on the calling thread. A
  // server side has the class object its clients create instances from.
  static std::shared_ptr<Connection> start(int fd, Side side, const CLSID& clsid, ComPtr<IClassFactory> classObject);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool isOpen() const;
  win::DWORD ownerThread() const { return owner_; }
  const CLSID& clsid() const { return clsid_; }
  std::size_t exportCount() const;
  std::size_t importCount() const;

  // Outgoing calls (the owner thread only).
  HRESULT createInstance(REFIID iid, void** out);
  HRESULT lockServer(bool lock);
  HRESULT queryInterface(std::uint64_t id, REFIID iid);
  HRESULT getIDsOfNames(std::uint64_t id, LPOLESTR* names, UINT count, DISPID* ids);
  HRESULT invoke(std::uint64_t id, DISPID dispid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr);
  HRESULT findConnectionPoint(std::uint64_t id, REFIID iid);
  HRESULT advise(std::uint64_t id, REFIID iid, IUnknown* sink, DWORD* cookie);
  HRESULT unadvise(std::uint64_t id, REFIID iid, DWORD cookie);
  HRESULT setClientSite(std::uint64_t id, IDispatch* site);
  HRESULT getClientSite(std::uint64_t id, IDispatch** site);
  HRESULT getWindow(std::uint64_t id, win::HWND* window);

  // Proxy reference counts (any thread).
  ULONG addRefProxy(RemoteObject* proxy);
  ULONG releaseProxy(RemoteObject* proxy);
  // Something on this side (a class object proxy) keeps the connection
  // open while it holds it.
  void hold();
  void unhold();

  // Ends the connection (on the owner thread; from another thread it is
  // shut down and the owner ends it when its loop sees that).
  void close();

  // The open connections of this process (tests and the server count
  // them); any thread.
  static std::size_t liveCount();
  // An open client connection of the calling thread to the server of
  // `clsid`, if there is one.
  static std::shared_ptr<Connection> findClient(const CLSID& clsid);

 private:
  Connection(int fd, Side side, const CLSID& clsid, ComPtr<IClassFactory> classObject);

  bool onOwnerThread() const;
  HRESULT call(WireMessage& request, WireMessage& reply);
  HRESULT send(const WireMessage& m);
  HRESULT writeFrames(const std::string& frames);
  // Reads what the socket has into the frame reader; false at end or error.
  bool readAvailable();
  // Has the owner's loop serve what was read but not handled yet.
  void wakeIfBuffered();
  // Handles one buffered frame; false when none is complete.
  bool handleOneFrame();
  void onReadable();
  void handleFrame(std::vector<std::uint8_t>& body);
  void handleRequest(WireMessage& m);
  void handleRelease(std::uint64_t id, std::uint32_t count);
  void dropRefs(const WireMessage& m);
  void closeIfIdle();

  // Object references across the wire.
  ObjRef exportObject(IUnknown* object);
  ObjRef refFor(IDispatch* object);
  HRESULT toWire(const VARIANT& v, WireValue& w);
  HRESULT fromWire(const WireValue& w, VARIANT& v);
  HRESULT objectFromRef(const ObjRef& r, IDispatch** out);
  struct Export {
    ComPtr<IUnknown> unknown;
    ComPtr<IDispatch> dispatch;
    std::uint8_t caps = 0;
    std::uint32_t refs = 0;
  };
  bool findExport(std::uint64_t id, Export* out);

  const Side side_;
  const CLSID clsid_;
  const win::DWORD owner_;
  const std::size_t frameLimit_;
  std::atomic<int> fd_;
  int watch_ = 0;
  // Written when frames wait in `reader_` with nothing left on the socket.
  const int wakeFd_;
  int wakeWatch_ = 0;
  ComPtr<IClassFactory> classObject_;

  mutable std::mutex mutex_;
  bool open_ = true;
  std::map<std::uint64_t, Export> exports_;
  std::map<IUnknown*, std::uint64_t> exportIds_;
  std::uint64_t nextExportId_ = 1;
  std::map<std::uint64_t, RemoteObject*> imports_;
  std::map<std::uint32_t, std::optional<WireMessage>> replies_;
  std::uint32_t nextCallId_ = 1;
  int holds_ = 0;
  int serverLocks_ = 0;

  std::mutex readMutex_;
  FrameReader reader_;
  std::atomic<bool> peerGone_{false};

  std::mutex writeMutex_;
  // While a reply is being finished on the owner thread, what it sends is
  // gathered here and written at once.
  std::string* batch_ = nullptr;
};

}  // namespace ks::com::remoting
