#include "platform/com/remoting/Connection.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "platform/com/ClientSite.h"
#include "platform/com/ComSettings.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/remoting/RemoteObject.h"
#include "platform/msg/Msg.h"

// Locking: see the header. Object code (QueryInterface, Invoke, Release of
// an exported object, a proxy's destruction) always runs with no lock held:
// tables are changed under `mutex_`, and what must be released is moved out
// first and dropped after.

namespace ks::com::remoting {
namespace {

// Open connections, so that a connection whose users all let go of it is
// still there to be served until its end is handled on its thread.
struct LiveConnections {
  std::mutex mutex;
  std::set<std::shared_ptr<Connection>> all;
};

LiveConnections& live() {
  static LiveConnections* l = new LiveConnections;  // used by exit-time releases too
  return *l;
}

void forget(const std::shared_ptr<Connection>& c) {
  LiveConnections& l = live();
  std::lock_guard lock(l.mutex);
  l.all.erase(c);
}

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

// Whether a by-reference value comes back as it was sent: an object the
// caller lent comes back as the caller's own.
bool unchanged(const WireValue& sent, const WireValue& back) {
  if (sent.vt != back.vt) return false;
  switch (sent.vt) {
    case VT_EMPTY:
    case VT_NULL: return true;
    case VT_I4: return sent.i4 == back.i4;
    case VT_R8: return std::memcmp(&sent.r8, &back.r8, sizeof sent.r8) == 0;
    case VT_BOOL: return sent.boolean == back.boolean;
    case VT_BSTR: return sent.text == back.text;
    case VT_DISPATCH:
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

}  // namespace

std::shared_ptr<Connection> Connection::start(int fd, Side side, const CLSID& clsid,
                                              ComPtr<IClassFactory> classObject) {
  std::shared_ptr<Connection> c(new Connection(fd, side, clsid, std::move(classObject)));
  std::weak_ptr<Connection> weak = c;
  c->watch_ = win::WatchFd(fd, EPOLLIN | EPOLLRDHUP, [weak](std::uint32_t) {
    if (auto self = weak.lock()) self->onReadable();
  });
  if (c->wakeFd_ >= 0)
    c->wakeWatch_ = win::WatchFd(c->wakeFd_, EPOLLIN, [weak](std::uint32_t) {
      if (auto self = weak.lock()) {
        std::uint64_t count;
        while (::read(self->wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
        }
        self->onReadable();
      }
    });
  {
    LiveConnections& l = live();
    std::lock_guard lock(l.mutex);
    l.all.insert(c);
  }
  return c;
}

Connection::Connection(int fd, Side side, const CLSID& clsid, ComPtr<IClassFactory> classObject)
    : side_(side),
      clsid_(clsid),
      owner_(win::GetCurrentThreadId()),
      frameLimit_(static_cast<std::size_t>(comSetting(settings::kComFrameBytes))),
      fd_(fd),
      wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      classObject_(std::move(classObject)),
      reader_(frameLimit_) {}

Connection::~Connection() {
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::size_t Connection::liveCount() {
  LiveConnections& l = live();
  std::lock_guard lock(l.mutex);
  return l.all.size();
}

std::shared_ptr<Connection> Connection::findClient(const CLSID& clsid) {
  const win::DWORD thread = win::GetCurrentThreadId();
  LiveConnections& l = live();
  std::lock_guard lock(l.mutex);
  for (const auto& c : l.all)
    if (c->side_ == Side::Client && c->owner_ == thread && c->clsid_ == clsid && c->isOpen()) return c;
  return nullptr;
}

bool Connection::isOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::size_t Connection::exportCount() const {
  std::lock_guard lock(mutex_);
  return exports_.size();
}

std::size_t Connection::importCount() const {
  std::lock_guard lock(mutex_);
  return imports_.size();
}

bool Connection::onOwnerThread() const { return win::GetCurrentThreadId() == owner_; }

// ---- the socket ----

HRESULT Connection::send(const WireMessage& m) {
  std::string frame;
  encodeMessage(m, frame);
  if (frame.size() - 4 > frameLimit_) return RPC_E_INVALID_DATAPACKET;
  if (batch_ && onOwnerThread()) {
    batch_->append(frame);
    if (m.kind != FrameKind::Request) return S_OK;
    // A call made meanwhile (from an object's destructor) must go now, and
    // everything gathered before it with it.
    std::string frames = std::move(*batch_);
    batch_->clear();
    return writeFrames(frames);
  }
  return writeFrames(frame);
}

HRESULT Connection::writeFrames(const std::string& frame) {
  std::lock_guard lock(writeMutex_);
  std::size_t done = 0;
  while (done < frame.size()) {
    const int fd = fd_;
    if (fd < 0) return RPC_E_DISCONNECTED;
    const ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Take in what the peer sends meanwhile, so that two ends writing
      // large frames at once do not wait on each other.
      pollfd p{fd, POLLOUT | POLLIN, 0};
      ::poll(&p, 1, -1);
      if (p.revents & POLLIN) {
        readAvailable();
        wakeIfBuffered();
      }
      continue;
    }
    peerGone_ = true;
    ::shutdown(fd, SHUT_RDWR);
    return RPC_E_DISCONNECTED;
  }
  return S_OK;
}

bool Connection::readAvailable() {
  std::uint8_t buf[64 * 1024];
  std::lock_guard lock(readMutex_);
  for (;;) {
    const int fd = fd_;
    if (fd < 0) return false;
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      reader_.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    peerGone_ = true;
    return false;
  }
}

// Bytes read while waiting for something else (the frames after a reply,
// what arrived while a frame was being written) are on no socket any more:
// the socket's watch will not fire for them, so the loop is woken to serve
// them. Else a call of the peer that came in with a reply would wait for
// ever, and the peer with it.
void Connection::wakeIfBuffered() {
  bool buffered;
  {
    std::lock_guard lock(readMutex_);
    buffered = reader_.buffered() > 0;
  }
  if (!buffered || wakeFd_ < 0) return;
  const std::uint64_t one = 1;
  while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool Connection::handleOneFrame() {
  std::vector<std::uint8_t> body;
  FrameReader::Status status;
  {
    std::lock_guard lock(readMutex_);
    status = reader_.next(body);
  }
  if (status == FrameReader::Status::NeedMore) return false;
  if (status == FrameReader::Status::TooLarge) {
    close();
    return true;
  }
  handleFrame(body);
  return true;
}

void Connection::onReadable() {
  auto self = shared_from_this();  // a handler may let the last outside holder go
  readAvailable();
  while (isOpen() && handleOneFrame()) {
  }
  if (peerGone_) close();
}

void Connection::close() {
  auto self = shared_from_this();
  if (!onOwnerThread()) {
    peerGone_ = true;
    if (const int fd = fd_; fd >= 0) ::shutdown(fd, SHUT_RDWR);
    return;
  }
  std::map<std::uint64_t, Export> released;
  int locks = 0;
  {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    open_ = false;
    released.swap(exports_);
    exportIds_.clear();
    locks = std::exchange(serverLocks_, 0);
  }
  if (watch_) win::UnwatchFd(watch_);
  watch_ = 0;
  if (wakeWatch_) win::UnwatchFd(wakeWatch_);
  wakeWatch_ = 0;
  {
    std::lock_guard lock(writeMutex_);
    const int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
  }
  // Everything the peer held goes now, so the objects' server sees its
  // count fall as if the peer had released them.
  released.clear();
  for (; locks > 0; --locks) classObject_->LockServer(FALSE);
  classObject_.reset();
  forget(self);
}

void Connection::closeIfIdle() {
  bool idle;
  {
    std::lock_guard lock(mutex_);
    idle = open_ && side_ == Side::Client && imports_.empty() && exports_.empty() && holds_ == 0 &&
           replies_.empty();
  }
  if (idle) close();
}

void Connection::hold() {
  std::lock_guard lock(mutex_);
  ++holds_;
}

void Connection::unhold() {
  {
    std::lock_guard lock(mutex_);
    --holds_;
  }
  closeIfIdle();
}

// ---- calls out ----

HRESULT Connection::call(WireMessage& request, WireMessage& reply) {
  if (!onOwnerThread()) return RPC_E_WRONG_THREAD;
  auto self = shared_from_this();
  request.kind = FrameKind::Request;
  {
    std::lock_guard lock(mutex_);
    if (!open_) return RPC_E_DISCONNECTED;
    request.callId = nextCallId_++;
    if (nextCallId_ == 0) nextCallId_ = 1;
    replies_[request.callId];
  }
  if (const HRESULT hr = send(request); FAILED(hr)) {
    std::lock_guard lock(mutex_);
    replies_.erase(request.callId);
    return hr;
  }
  for (;;) {
    bool found = false;
    {
      std::lock_guard lock(mutex_);
      auto it = replies_.find(request.callId);
      if (it != replies_.end() && it->second) {
        reply = std::move(*it->second);
        replies_.erase(it);
        found = true;
      }
      if (!found && !open_) {
        replies_.erase(request.callId);
        return RPC_E_DISCONNECTED;
      }
    }
    if (found) {
      wakeIfBuffered();
      return S_OK;
    }
    // Calls of the peer that arrive while this one waits are served here.
    if (handleOneFrame()) continue;
    if (peerGone_) {
      close();
      continue;
    }
    pollfd p{fd_.load(), POLLIN, 0};
    if (p.fd < 0) {
      close();
      continue;
    }
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) peerGone_ = true;
    readAvailable();
  }
}

HRESULT Connection::createInstance(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  WireMessage req, rep;
  req.verb = Verb::CreateInstance;
  req.clsid = clsid_;
  req.iid = iid;
  if (const HRESULT hr = call(req, rep); FAILED(hr)) return hr;
  IDispatch* object = nullptr;
  const HRESULT got = objectFromRef(rep.object, &object);
  ComPtr<IDispatch> held = ComPtr<IDispatch>::adopt(object);
  if (FAILED(rep.hr)) return rep.hr;
  if (FAILED(got)) return got;
  if (!held) return E_UNEXPECTED;
  return held->QueryInterface(iid, out);
}

HRESULT Connection::lockServer(bool lock) {
  WireMessage req, rep;
  req.verb = Verb::LockServer;
  req.lock = lock;
  if (const HRESULT hr = call(req, rep); FAILED(hr)) return hr;
  return rep.hr;
}

HRESULT Connection::queryInterface(std::uint64_t id, REFIID iid) {
  WireMessage req, rep;
  req.verb = Verb::QueryInterface;
  req.target = id;
  req.iid = iid;
  if (const HRESULT hr = call(req, rep); FAILED(hr)) return hr;
  return rep.hr;
}

HRESULT Connection::getIDsOfNames(std::uint64_t id, LPOLESTR* names, UINT count, DISPID* ids) {
  if (!ids || (count > 0 && !names)) return E_POINTER;
  WireMessage req, rep;
  req.verb = Verb::GetIDsOfNames;
  req.target = id;
  for (UINT i = 0; i < count; ++i) req.names.emplace_back(names[i] ? std::u16string_view(names[i]) : u"");
  if (const HRESULT hr = call(req, rep); FAILED(hr)) return hr;
  for (UINT i = 0; i < count; ++i) ids[i] = i < rep.ids.size() ? rep.ids[i] : DISPID_UNKNOWN;
  return rep.hr;
}

HRESULT Connection::invoke(std::uint64_t id, DISPID dispid, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* excepInfo, UINT* argErr) {
  if (!params) return E_INVALIDARG;
  if (params->cArgs > 0 && !params->rgvarg) return E_POINTER;
  WireMessage req, rep;
  req.verb = Verb::Invoke;
  req.target = id;
  req.dispid = dispid;
  req.flags = flags;
  req.wantResult = result != nullptr;
  req.args.resize(params->cArgs);
  for (UINT i = 0; i < params->cArgs; ++i)
    if (const HRESULT hr = toWire(params->rgvarg[i], req.args[i]); FAILED(hr)) {
      if (argErr) *argErr = i;
      return hr;
    }
  if (params->cNamedArgs > 0 && params->rgdispidNamedArgs)
    req.namedArgs.assign(params->rgdispidNamedArgs, params->rgdispidNamedArgs + params->cNamedArgs);
  if (const HRESULT hr = call(req, rep); FAILED(hr)) return hr;

  if (result) VariantInit(result);
  Variant value;
  HRESULT got = rep.result.byRef ? RPC_E_INVALID_DATAPACKET : fromWire(rep.result, value);
  if (result && SUCCEEDED(got)) *result = value.detach();
  if (argErr) *argErr = rep.argErr;
  if (excepInfo && rep.excep.present) excepFromWire(rep.excep, excepInfo);
  for (const auto& [index, v] : rep.byRefOut) {
    Variant fresh;
    const HRESULT hr = v.byRef ? RPC_E_INVALID_DATAPACKET : fromWire(v, fresh);
    if (FAILED(hr)) {
      got = hr;
      continue;
    }
    if (index >= params->cArgs || params->rgvarg[index].vt != (VT_BYREF | VT_VARIANT) ||
        !params->rgvarg[index].pvarVal) {
      got = RPC_E_INVALID_DATAPACKET;
      continue;
    }
    VARIANT* target = params->rgvarg[index].pvarVal;
    VariantClear(target);
    *target = fresh.detach();
  }
  return FAILED(got) && SUCCEEDED(rep.hr) ? got : rep.hr;
}

HRESULT Connection::findConnectionPoint(std::uint64_t id, REFIID iid) {
  WireMessage req, rep;
  req.verb = Verb::FindConnectionPoint;
  req.target = id;
  req.iid = iid;
  if (const HRESULT hr = call(req, rep); FAILED(hr)) return hr;
  return rep.hr;
}

HRESULT Connection::advise(std::uint64_t id, REFIID iid, IUnknown* sink, DWORD* cookie) {
  if (!sink || !cookie) return E_POINTER;
  *cookie = 0;
  ComPtr<IDispatch> d;
  if (FAILED(sink->QueryInterface(IDispatch::kIid, d.putVoid())) || !d) return CONNECT_E_CANNOTCONNECT;
  WireMessage req, rep;
  req.verb = Verb::Advise;
  req.target = id;
  req.iid = iid;
  req.object = refFor(d.get());
  if (const HRESULT hr = call(req, rep); FAILED(hr)) return hr;
  *cookie = rep.cookie;
  return rep.hr;
}

HRESULT Connection::unadvise(std::uint64_t id, REFIID iid, DWORD cookie) {
  WireMessage req, rep;
  req.verb = Verb::Unadvise;
  req.target = id;
  req.iid = iid;
  req.cookie = cookie;
  if (const HRESULT hr = call(req, rep); FAILED(hr)) return hr;
  return rep.hr;
}

HRESULT Connection::setClientSite(std::uint64_t id, IDispatch* site) {
  WireMessage req, rep;
  req.verb = Verb::SetClientSite;
  req.target = id;
  req.object = refFor(site);
  if (const HRESULT hr = call(req, rep); FAILED(hr)) return hr;
  return rep.hr;
}

HRESULT Connection::getClientSite(std::uint64_t id, IDispatch** site) {
  if (!site) return E_POINTER;
  *site = nullptr;
  WireMessage req, rep;
  req.verb = Verb::GetClientSite;
  req.target = id;
  if (const HRESULT hr = call(req, rep); FAILED(hr)) return hr;
  const HRESULT got = objectFromRef(rep.object, site);
  return FAILED(rep.hr) ? rep.hr : got;
}

HRESULT Connection::getWindow(std::uint64_t id, win::HWND* window) {
  if (!window) return E_POINTER;
  *window = 0;
  WireMessage req, rep;
  req.verb = Verb::GetWindow;
  req.target = id;
  if (const HRESULT hr = call(req, rep); FAILED(hr)) return hr;
  if (SUCCEEDED(rep.hr)) *window = rep.window;
  return rep.hr;
}

// ---- proxies ----

ULONG Connection::addRefProxy(RemoteObject* proxy) {
  std::lock_guard lock(mutex_);
  return ++proxy->refs_;
}

ULONG Connection::releaseProxy(RemoteObject* proxy) {
  std::uint32_t remoteRefs = 0;
  bool open;
  {
    std::lock_guard lock(mutex_);
    const ULONG left = --proxy->refs_;
    if (left > 0) return left;
    imports_.erase(proxy->id_);
    remoteRefs = proxy->remoteRefs_;
    open = open_;
  }
  auto self = shared_from_this();
  if (open && remoteRefs > 0) {
    WireMessage m;
    m.kind = FrameKind::Release;
    m.target = proxy->id_;
    m.count = remoteRefs;
    send(m);
  }
  delete proxy;
  if (onOwnerThread()) closeIfIdle();
  return 0;
}

// ---- object references ----

ObjRef Connection::exportObject(IUnknown* object) {
  ComPtr<IUnknown> unknown;
  object->QueryInterface(IUnknown::kIid, unknown.putVoid());
  if (!unknown) return {};
  ComPtr<IDispatch> dispatch;
  unknown->QueryInterface(IDispatch::kIid, dispatch.putVoid());
  const std::uint8_t caps = capsOf(unknown.get());
  std::lock_guard lock(mutex_);
  ObjRef r;
  r.owner = ObjRef::Owner::Sender;
  if (auto it = exportIds_.find(unknown.get()); it != exportIds_.end()) {
    Export& e = exports_[it->second];
    ++e.refs;
    r.id = it->second;
    r.caps = e.caps;
    return r;
  }
  r.id = nextExportId_++;
  r.caps = caps;
  exportIds_[unknown.get()] = r.id;
  exports_[r.id] = Export{std::move(unknown), std::move(dispatch), caps, 1};
  return r;
}

ObjRef Connection::refFor(IDispatch* object) {
  if (!object) return {};
  if (RemoteObject* remote = asRemoteObject(object); remote && remote->connection().get() == this) {
    ObjRef r;
    r.owner = ObjRef::Owner::Receiver;
    r.id = remote->id();
    return r;
  }
  return exportObject(object);
}

bool Connection::findExport(std::uint64_t id, Export* out) {
  std::lock_guard lock(mutex_);
  auto it = exports_.find(id);
  if (it == exports_.end()) return false;
  *out = it->second;
  return true;
}

HRESULT Connection::objectFromRef(const ObjRef& r, IDispatch** out) {
  *out = nullptr;
  switch (r.owner) {
    case ObjRef::Owner::None: return S_OK;
    case ObjRef::Owner::Receiver: {
      Export e;
      if (!findExport(r.id, &e)) return CO_E_OBJNOTCONNECTED;
      if (!e.dispatch) return E_NOINTERFACE;
      *out = e.dispatch.detach();
      return S_OK;
    }
    case ObjRef::Owner::Sender: {
      std::lock_guard lock(mutex_);
      RemoteObject*& proxy = imports_[r.id];
      if (!proxy) proxy = new RemoteObject(shared_from_this(), r.id, r.caps);
      ++proxy->remoteRefs_;
      ++proxy->refs_;
      *out = static_cast<IDispatch*>(proxy);
      return S_OK;
    }
  }
  return RPC_E_INVALID_DATAPACKET;
}

HRESULT Connection::toWire(const VARIANT& v, WireValue& w) {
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
    case VT_DISPATCH: w.object = refFor(value->pdispVal); return S_OK;
    default: return DISP_E_BADVARTYPE;
  }
}

HRESULT Connection::fromWire(const WireValue& w, VARIANT& v) {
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
      v.pdispVal = d;
      return S_OK;
    }
    default: return DISP_E_BADVARTYPE;
  }
}

// Takes the references a message brought, only to let them go: a request
// that cannot be served still balances the sender's counts.
void Connection::dropRefs(const WireMessage& m) {
  std::vector<ComPtr<IDispatch>> held;
  auto take = [&](const ObjRef& r) {
    if (r.owner != ObjRef::Owner::Sender) return;
    IDispatch* d = nullptr;
    if (SUCCEEDED(objectFromRef(r, &d))) held.push_back(ComPtr<IDispatch>::adopt(d));
  };
  for (const WireValue& a : m.args)
    if (a.vt == VT_DISPATCH) take(a.object);
  take(m.object);
  if (m.kind == FrameKind::Reply) {
    if (m.result.vt == VT_DISPATCH) take(m.result.object);
    for (const auto& [index, v] : m.byRefOut)
      if (v.vt == VT_DISPATCH) take(v.object);
  }
}

// ---- calls in ----

void Connection::handleFrame(std::vector<std::uint8_t>& body) {
  WireMessage m;
  switch (decodeMessage(body, m)) {
    case DecodeResult::Untrusted:
      close();
      return;
    case DecodeResult::BadRequest: {
      dropRefs(m);
      WireMessage reply;
      reply.kind = FrameKind::Reply;
      reply.callId = m.callId;
      reply.verb = m.verb;
      reply.hr = RPC_E_INVALID_DATAPACKET;
      send(reply);
      return;
    }
    case DecodeResult::Ok: break;
  }
  switch (m.kind) {
    case FrameKind::Request:
      handleRequest(m);
      return;
    case FrameKind::Release:
      handleRelease(m.target, m.count);
      return;
    case FrameKind::Reply: {
      bool expected = false;
      {
        std::lock_guard lock(mutex_);
        auto it = replies_.find(m.callId);
        if (it != replies_.end() && !it->second) {
          expected = true;
          it->second = std::move(m);
        }
      }
      // A reply nobody waits for means the peer's state is not ours.
      if (!expected) close();
      return;
    }
  }
}

void Connection::handleRelease(std::uint64_t id, std::uint32_t count) {
  Export gone;
  {
    std::lock_guard lock(mutex_);
    auto it = exports_.find(id);
    if (it == exports_.end()) return;
    Export& e = it->second;
    e.refs = count >= e.refs ? 0 : e.refs - count;
    if (e.refs > 0) return;
    gone = std::move(e);
    exportIds_.erase(gone.unknown.get());
    exports_.erase(it);
  }
  gone = Export{};
  closeIfIdle();
}

void Connection::handleRequest(WireMessage& m) {
  WireMessage reply;
  reply.kind = FrameKind::Reply;
  reply.callId = m.callId;
  reply.verb = m.verb;
  Export target;
  const bool known = m.target != 0 && findExport(m.target, &target);
  // What the request brought is held until the reply is sent: released
  // earlier, a reference the reply hands back could be gone at the peer.
  std::vector<Variant> values, targets;
  ComPtr<IDispatch> lent;
  auto serve = [&]() -> HRESULT {
    switch (m.verb) {
      case Verb::CreateInstance: {
        if (!classObject_ || m.clsid != clsid_) return CLASS_E_CLASSNOTAVAILABLE;
        ComPtr<IUnknown> object;
        const HRESULT hr = classObject_->CreateInstance(nullptr, m.iid, object.putVoid());
        if (FAILED(hr)) return hr;
        if (!object) return E_UNEXPECTED;
        reply.object = exportObject(object.get());
        return hr;
      }
      case Verb::LockServer: {
        if (!classObject_) return CLASS_E_CLASSNOTAVAILABLE;
        {
          std::lock_guard lock(mutex_);
          if (!m.lock && serverLocks_ == 0) return E_UNEXPECTED;
          serverLocks_ += m.lock ? 1 : -1;
        }
        return classObject_->LockServer(m.lock ? TRUE : FALSE);
      }
      default: break;
    }
    if (!known) {
      dropRefs(m);
      return CO_E_OBJNOTCONNECTED;
    }
    switch (m.verb) {
      case Verb::QueryInterface: {
        ComPtr<IUnknown> p;
        return target.unknown->QueryInterface(m.iid, p.putVoid());
      }
      case Verb::GetIDsOfNames: {
        if (!target.dispatch) return E_NOINTERFACE;
        std::vector<LPOLESTR> names;
        for (auto& n : m.names) names.push_back(n.data());
        reply.ids.assign(m.names.size(), DISPID_UNKNOWN);
        return target.dispatch->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()),
                                              LOCALE_USER_DEFAULT, reply.ids.data());
      }
      case Verb::Invoke: {
        const std::size_t n = m.args.size();
        values.resize(n);
        targets.resize(n);
        std::vector<VARIANT> rgvarg(n);
        HRESULT bad = S_OK;
        for (std::size_t i = 0; i < n; ++i) {
          const WireValue& w = m.args[i];
          if (const HRESULT hr = fromWire(w, w.byRef ? targets[i] : values[i]); FAILED(hr) && SUCCEEDED(bad)) {
            bad = hr;
            reply.argErr = static_cast<std::uint32_t>(i);
          }
          if (w.byRef) {
            rgvarg[i].vt = VT_BYREF | VT_VARIANT;
            rgvarg[i].pvarVal = &targets[i];
          } else {
            rgvarg[i] = values[i];
          }
        }
        if (FAILED(bad)) return bad;
        if (!target.dispatch) return E_NOINTERFACE;
        DISPPARAMS params;
        params.rgvarg = rgvarg.data();
        params.cArgs = static_cast<UINT>(n);
        params.rgdispidNamedArgs = m.namedArgs.data();
        params.cNamedArgs = static_cast<UINT>(m.namedArgs.size());
        Variant result;
        EXCEPINFO excep;
        UINT argErr = 0;
        const HRESULT hr = target.dispatch->Invoke(m.dispid, IID_NULL, LOCALE_USER_DEFAULT, m.flags, &params,
                                                   m.wantResult ? &result : nullptr, &excep, &argErr);
        reply.argErr = argErr;
        if (FAILED(hr) && (excep.scode != 0 || excep.bstrDescription || excep.bstrSource))
          reply.excep = excepToWire(excep);
        clearExcepInfo(&excep);
        if (const HRESULT w = toWire(result, reply.result); FAILED(w)) return w;
        for (std::size_t i = 0; i < n; ++i) {
          if (!m.args[i].byRef) continue;
          WireValue out;
          // A value the callee left as it came needs no way back; the
          // caller's VARIANT already holds it.
          if (SUCCEEDED(toWire(targets[i], out)) && !unchanged(m.args[i], out))
            reply.byRefOut.emplace_back(static_cast<std::uint32_t>(i), out);
        }
        return hr;
      }
      case Verb::FindConnectionPoint: {
        ComPtr<IConnectionPointContainer> cpc;
        if (FAILED(target.unknown->QueryInterface(IConnectionPointContainer::kIid, cpc.putVoid())))
          return CONNECT_E_NOCONNECTION;
        ComPtr<IConnectionPoint> cp;
        return cpc->FindConnectionPoint(m.iid, cp.put());
      }
      case Verb::Advise:
      case Verb::Unadvise: {
        ComPtr<IDispatch>& sink = lent;
        if (m.verb == Verb::Advise) {
          if (const HRESULT hr = objectFromRef(m.object, sink.put()); FAILED(hr)) return hr;
          if (!sink) return E_POINTER;
        }
        ComPtr<IConnectionPointContainer> cpc;
        if (FAILED(target.unknown->QueryInterface(IConnectionPointContainer::kIid, cpc.putVoid())))
          return CONNECT_E_NOCONNECTION;
        ComPtr<IConnectionPoint> cp;
        if (const HRESULT hr = cpc->FindConnectionPoint(m.iid, cp.put()); FAILED(hr)) return hr;
        if (m.verb == Verb::Unadvise) return cp->Unadvise(m.cookie);
        DWORD cookie = 0;
        const HRESULT hr = cp->Advise(sink.get(), &cookie);
        reply.cookie = cookie;
        return hr;
      }
      case Verb::SetClientSite:
      case Verb::GetClientSite: {
        ComPtr<IDispatch>& site = lent;
        if (m.verb == Verb::SetClientSite)
          if (const HRESULT hr = objectFromRef(m.object, site.put()); FAILED(hr)) return hr;
        ComPtr<IOleObject> ole;
        if (FAILED(target.unknown->QueryInterface(IOleObject::kIid, ole.putVoid()))) return E_NOINTERFACE;
        if (m.verb == Verb::SetClientSite) return ole->SetClientSite(site.get());
        const HRESULT hr = ole->GetClientSite(site.put());
        reply.object = refFor(site.get());
        return hr;
      }
      case Verb::GetWindow: {
        ComPtr<IOleWindow> window;
        if (FAILED(target.unknown->QueryInterface(IOleWindow::kIid, window.putVoid()))) return E_NOINTERFACE;
        return window->GetWindow(&reply.window);
      }
      default: return E_NOTIMPL;
    }
  };
  try {
    reply.hr = serve();
  } catch (...) {
    // An object's failure must not end the server or its other clients.
    reply.hr = E_FAIL;
  }
  // The reply and the releases of what the request lent leave in one write,
  // the reply first, so the peer still has every object the reply names.
  std::string frames;
  batch_ = &frames;
  send(reply);
  values.clear();
  targets.clear();
  lent.reset();
  target = Export{};
  batch_ = nullptr;
  if (!frames.empty()) writeFrames(frames);
}

}  // namespace ks::com::remoting
