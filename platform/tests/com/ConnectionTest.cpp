// One end of a remoting connection against a peer the test plays by hand on
// a socket pair, so frames arrive exactly as the test writes them: a call
// of the peer that comes in the same read as the reply the end waits for
// is still served once the call has returned; a reply too long for the wire
// is answered with an error; a peer past one of the connection's limits is
// dropped with a WARN naming it and the setting, and what the connection
// holds for a peer that never reads stays under its limits. A call that does
// not wait is answered from the loop, or fails when its peer goes or leaves
// it past the time limit; a waiting call left by an exception leaves nothing
// behind but its time limit. Past the server's bound on objects, a client's
// bound on its locks or on the objects it lends the server, what meets it
// fails and nobody is dropped; past the server's bound on output, the
// client leaving the most unread is. Another client of the server loses
// nothing at any of them. Memory goes back once for each fall of what the
// heap holds in use, in bytes. What clients hold of frames they have begun
// stays within their accounts and the server's total. What a client's calls
// make the server keep is charged to its account, and so is what waits for
// it to read: past its account or the server's total the call that would
// pass it fails, or its calls wait until it read its answers, and nobody
// else pays, and when the client goes, what it made goes with it, even an
// object advised as its own sink, and a chain or ring of objects however
// long, on the small stack of a server's thread.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/base/FreeMemory.h"
#include "platform/base/RoundBudget.h"
#include "platform/com/CallingPeer.h"
#include "platform/com/ClientSite.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/DispatchLater.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/HeapGauge.h"
#include "platform/com/HeldBytes.h"
#include "platform/com/Ledger.h"
#include "platform/com/remoting/Connection.h"
#include "platform/com/remoting/Verbs.h"
#include "platform/msg/Msg.h"
#include "platform/tests/TestWaits.h"
#include "testsupport/LogCapture.h"
#include "testsupport/SmallStack.h"

namespace ks::com::remoting {
namespace {

using Clock = std::chrono::steady_clock;
using test::kLongWait;

constexpr CLSID kPeerClass = guid("5d1f3a72-8c4e-4b09-a6e3-2f7b91c0d845");

// The peer's side: whole frames read with a limit, frames written at once.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd), reader_(1 << 20) {}
  ~Peer() {
    // A write aside ends when the other end takes the rest or goes.
    if (aside_.joinable()) {
      ::shutdown(fd_, SHUT_RDWR);
      aside_.join();
    }
    ::close(fd_);
  }
  int fd() const { return fd_; }

  void write(const std::vector<WireMessage>& messages) {
    std::string frames;
    for (const WireMessage& m : messages) encodeMessage(m, frames);
    ASSERT_EQ(::send(fd_, frames.data(), frames.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frames.size()));
  }
  void writeBytes(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // More than a socket takes at once, written by a thread of its own while
  // the test's thread serves the other end; `written` is set once it all went.
  void writeAside(std::string bytes, std::atomic<bool>* written = nullptr) {
    aside_ = std::thread([this, bytes = std::move(bytes), written] {
      if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()) && written)
        *written = true;
    });
  }
  // All of a call of `dispid` of `target` with a text of `units` but its
  // last byte, and that byte.
  static std::pair<std::string, std::string> callInTwo(std::uint32_t callId, std::uint64_t target, DISPID dispid,
                                                       std::size_t units) {
    WireMessage m = invoke(callId, target, dispid);
    m.args.resize(1);
    m.args[0].vt = VT_BSTR;
    m.args[0].text = std::u16string(units, u'x');
    std::string frame;
    encodeMessage(m, frame);
    const std::string last = frame.substr(frame.size() - 1);
    frame.pop_back();
    return {frame, last};
  }
  // The next message, pumping the test thread's messages meanwhile so the
  // connection's end is served; nothing after `ms`.
  std::optional<WireMessage> read(int ms = kLongWait) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      std::vector<std::uint8_t> body;
      if (reader_.next(body) == FrameReader::Status::Frame) {
        WireMessage m;
        if (decodeMessage(body, m) != DecodeResult::Ok) return std::nullopt;
        return m;
      }
      if (Clock::now() > end) return std::nullopt;
      win::MSG msg;
      while (win::PeekMessage(&msg, 0, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&msg);
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5) > 0) {
        std::uint8_t buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) return std::nullopt;
        reader_.append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  // Whether the other end hung up (what it sent before is skipped),
  // pumping the test thread's messages meanwhile.
  bool hungUp(int ms = kLongWait) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      win::MSG msg;
      while (win::PeekMessage(&msg, 0, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&msg);
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      std::uint8_t buf[4096];
      if (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) <= 0) return true;
    }
    return false;
  }
  // The object a CreateInstance of the peer's class gets.
  std::uint64_t create(std::uint32_t callId) {
    write({createRequest(callId)});
    const std::optional<WireMessage> reply = read();
    EXPECT_TRUE(reply && SUCCEEDED(reply->hr)) << "CreateInstance was not answered";
    return reply ? reply->object.id : 0;
  }

  static WireMessage request(Verb verb, std::uint32_t callId, std::uint64_t target = 0) {
    WireMessage m;
    m.kind = FrameKind::Request;
    m.verb = verb;
    m.callId = callId;
    m.target = target;
    return m;
  }
  static WireMessage release(std::uint64_t object) {
    WireMessage m;
    m.kind = FrameKind::Release;
    m.target = object;
    m.count = 1;
    return m;
  }
  static WireMessage createRequest(std::uint32_t callId) {
    WireMessage m = request(Verb::CreateInstance, callId);
    m.clsid = kPeerClass;
    m.iid = IDispatch::kIid;
    return m;
  }
  static WireMessage invoke(std::uint32_t callId, std::uint64_t target, DISPID dispid) {
    WireMessage m = request(Verb::Invoke, callId, target);
    m.dispid = dispid;
    m.flags = DISPATCH_METHOD;
    m.wantResult = true;
    return m;
  }
  // Calls `dispid` of `target` as calls `first` to `last`, in one write.
  void invokeMany(std::uint32_t first, std::uint32_t last, std::uint64_t target, DISPID dispid) {
    std::vector<WireMessage> calls;
    for (std::uint32_t call = first; call <= last; ++call) calls.push_back(invoke(call, target, dispid));
    write(calls);
  }

 private:
  int fd_;
  FrameReader reader_;
  std::thread aside_;
};

// A setting for as long as it lives; a connection reads its limits when it
// starts.
class ScopedSetting {
 public:
  ScopedSetting(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedSetting() { ::unsetenv(name_); }
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  const char* name_;
};

// The object the server side makes: a long text, a number, or a call back
// to the object it is given.
constexpr DISPID kLongText = 1;
constexpr DISPID kNumber = 2;
constexpr DISPID kCallBack = 3;
constexpr DISPID kNumbersServed = 4;  // how many kNumber calls came before
constexpr DISPID kGiven = 5;  // gGiven
constexpr DISPID kKeep = 6;   // keeps the object it is given, as a connection point keeps a sink
constexpr DISPID kForget = 7;  // lets go of what it kept
constexpr DISPID kCharge = 8;  // keeps a charge of its one argument's bytes, as a control keeps what it opens
constexpr DISPID kKeepUncharged = 9;  // keeps its one argument's bytes and charges nothing: a road the ledger misses
constexpr DISPID kCostly = 10;  // a kNumber call that takes a while, as one that makes something costly does
// A kCallBack made once the call took longer than a serving round: the
// thread's looks it waited through go in gLooksInCallBack.
constexpr DISPID kCallBackLate = 11;
std::uint64_t gLooksInCallBack = 0;
int gNumbersServedInCallBack = 0;  // kNumber calls served while kCallBackLate waited
// A call back to the object kept last (kKeep), maybe another client's, as
// an event goes to a sink: the looks it waited through go in
// gLooksInCallBack.
constexpr DISPID kCallKept = 12;
constexpr std::size_t kLongTextUnits = 4000;
int gNumbersServed = 0;
IDispatch* gGiven = nullptr;
std::vector<ComPtr<IDispatch>> gKept;

class ServedObject final : public PlainDispatch {
 public:
  explicit ServedObject(ModuleLock&) {}
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT*) override {
    switch (id) {
      case kCharge: {
        if (params->cArgs != 1 || params->rgvarg[0].vt != VT_I4) return DISP_E_TYPEMISMATCH;
        Charge charge;
        if (const HRESULT hr = callingAccount()->take({params->rgvarg[0].lVal, 0}, "a test's thing", &charge);
            FAILED(hr)) {
          fillExcepInfo(excep, hr);
          return DISP_E_EXCEPTION;
        }
        charges_.push_back(std::move(charge));
        return S_OK;
      }
      case kKeepUncharged:
        if (params->cArgs != 1 || params->rgvarg[0].vt != VT_I4) return DISP_E_TYPEMISMATCH;
        uncharged_.emplace_back(static_cast<std::size_t>(params->rgvarg[0].lVal), 'x');
        return S_OK;
      case kLongText:
        result->vt = VT_BSTR;
        result->bstrVal = bstrFromUtf16(std::u16string(kLongTextUnits, u'x'));
        return S_OK;
      case kCostly:
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        [[fallthrough]];
      case kNumber:
        ++gNumbersServed;
        result->vt = VT_I4;
        result->lVal = 7;
        return S_OK;
      case kNumbersServed:
        result->vt = VT_I4;
        result->lVal = gNumbersServed;
        return S_OK;
      case kGiven:
        result->vt = VT_DISPATCH;
        result->pdispVal = gGiven;
        gGiven->AddRef();
        return S_OK;
      case kKeep:
        if (params->cArgs != 1 || params->rgvarg[0].vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
        gKept.emplace_back(params->rgvarg[0].pdispVal);
        return S_OK;
      case kForget: gKept.clear(); return S_OK;
      case kCallKept: {
        if (gKept.empty()) return E_UNEXPECTED;
        const std::uint64_t looks = win::DescriptorLooks();
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        Variant back;
        const HRESULT hr =
            gKept.back()->Invoke(kNumber, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &back, nullptr, nullptr);
        gLooksInCallBack = win::DescriptorLooks() - looks;
        if (FAILED(hr)) fillExcepInfo(excep, hr);
        return hr;
      }
      case kCallBackLate:
      case kCallBack: {
        if (params->cArgs != 1 || params->rgvarg[0].vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
        if (id == kCallBackLate) std::this_thread::sleep_for(win::RoundBudget::kRound + std::chrono::milliseconds(1));
        const std::uint64_t looks = win::DescriptorLooks();
        const int served = gNumbersServed;
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        Variant back;
        const HRESULT hr = params->rgvarg[0].pdispVal->Invoke(kNumber, IID_NULL, LOCALE_USER_DEFAULT,
                                                              DISPATCH_METHOD, &none, &back, nullptr, nullptr);
        if (id == kCallBackLate) {
          gLooksInCallBack = win::DescriptorLooks() - looks;
          gNumbersServedInCallBack = gNumbersServed - served;
        }
        if (FAILED(hr)) fillExcepInfo(excep, hr);
        return hr;
      }
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  std::vector<Charge> charges_;
  std::vector<std::string> uncharged_;
};

// An object with events, which a client may advise as their own sink; it
// holds its server while it lives.
constexpr IID kAdvisableEvents = guid("0b7e3c59-41d2-4a86-9f35-c82e6d1a0b74");
class Advisable final : public ComObject<IDispatch, IConnectionPointContainer> {
 public:
  explicit Advisable(ModuleLock& module) : hold_(module) {}
  ~Advisable() override { events_.clear(); }
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    ConnectionPoint* points[] = {&events_};
    return findConnectionPoint(points, iid, out);
  }

 private:
  ModuleLock::Hold hold_;
  ConnectionPoint events_{kAdvisableEvents, this};
};

// A socket pair that the kernel says another process made (its pid is what
// SO_PEERCRED tells of either end): a child makes it, hands both ends over
// and ends. The server takes a connection over it for a client of a process
// of its own.
bool socketPairOfAnotherProcess(int fds[2]) {
  int handOver[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, handOver) != 0) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    // Nothing but system calls between the fork and the end.
    int made[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, made) != 0) ::_exit(1);
    char byte = 0;
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof made)] = {};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof made);
    std::memcpy(CMSG_DATA(c), made, sizeof made);
    ::_exit(::sendmsg(handOver[1], &m, MSG_NOSIGNAL) == 1 ? 0 : 1);
  }
  ::close(handOver[1]);
  bool got = false;
  if (child > 0) {
    char byte = 0;
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    if (::recvmsg(handOver[0], &m, MSG_CMSG_CLOEXEC) == 1)
      if (const cmsghdr* c = CMSG_FIRSTHDR(&m); c && c->cmsg_type == SCM_RIGHTS) {
        std::memcpy(fds, CMSG_DATA(c), 2 * sizeof(int));
        got = true;
      }
    ::waitpid(child, nullptr, 0);
  }
  ::close(handOver[0]);
  return got;
}

// Whose client a test's connection is: the test's own process, or another.
enum class Process { Test, Another };

// A server's end serving ServedObject on the test's thread, and its peer.
// A small socket buffer keeps what the peer leaves unread in the end's own
// output, where the server's bounds count it.
template <typename Served = ServedObject>
std::shared_ptr<Connection> startServerEnd(ModuleLock& module, std::optional<Peer>& peer,
                                           Process process = Process::Test) {
  int fds[2];
  if (process == Process::Another)
    EXPECT_TRUE(socketPairOfAnotherProcess(fds));
  else
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const int small = 8192;
  ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  peer.emplace(fds[1]);
  return Connection::start(fds[0], Connection::Side::Server, kPeerClass,
                           makeObject<IClassFactory, ClassFactoryOf<Served>>(module));
}

// Whether a client of the server is answered as before: its call `call` to
// its object `object` gets the object's number.
void expectAnswered(Peer& client, std::uint64_t object, std::uint32_t call) {
  client.write({Peer::invoke(call, object, kNumber)});
  const std::optional<WireMessage> answer = client.read();
  ASSERT_TRUE(answer) << "the client was not answered";
  EXPECT_EQ(answer->result.i4, 7) << "the client lost its object";
}

// The peer's call `call` of its object `object` that has it keep a charge
// of `bytes`: the answer.
std::optional<WireMessage> chargeOn(Peer& peer, std::uint64_t object, std::uint32_t call, LONG bytes) {
  WireMessage m = Peer::invoke(call, object, kCharge);
  m.args.push_back(WireValue{});
  m.args.back().vt = VT_I4;
  m.args.back().i4 = bytes;
  peer.write({m});
  return peer.read();
}

// Two clients of one server on the test's thread, each holding an object
// of its own, made by its call 1; the second is another process's.
struct TwoClients {
  ModuleLock module;
  std::optional<Peer> first, second;
  std::shared_ptr<Connection> firstEnd = startServerEnd(module, first),
                              secondEnd = startServerEnd(module, second, Process::Another);
  const std::uint64_t firstObject = first->create(1), secondObject = second->create(1);

  ~TwoClients() { bothStayed(); }
  // Whether neither was dropped; their ends close.
  bool bothStayed() {
    const bool stayed = firstEnd->isOpen() && secondEnd->isOpen();
    firstEnd->close();
    secondEnd->close();
    return stayed;
  }
};

// Clients of one server on the test's thread, each holding an object of
// its own made by its call 1: all of the test's process, or each of
// another.
struct ManyClients {
  ManyClients(ModuleLock& module, int count, Process process) {
    for (int k = 0; k < count; ++k) {
      std::optional<Peer>& peer = peers.emplace_back();
      ends.push_back(startServerEnd(module, peer, process));
      objects.push_back(peer->create(1));
    }
  }
  ~ManyClients() {
    for (const auto& e : ends) e->close();
  }
  // Each client in turn has its object keep things of `bytes` until one is
  // refused: how many were kept, in all and (`each`) by each client.
  int keepWhatTheyMay(LONG bytes, std::vector<int>* each = nullptr) {
    int kept = 0;
    for (std::size_t k = 0; k < ends.size(); ++k) {
      int byThis = 0;
      for (std::uint32_t call = 2;; ++call) {
        const std::optional<WireMessage> answer = chargeOn(*peers[k], objects[k], call, bytes);
        EXPECT_TRUE(answer) << "client " << k << " was not answered";
        if (!answer || answer->hr != S_OK) break;
        ++byThis;
      }
      kept += byThis;
      if (each) each->push_back(byThis);
    }
    return kept;
  }

  std::deque<std::optional<Peer>> peers;
  std::vector<std::shared_ptr<Connection>> ends;
  std::vector<std::uint64_t> objects;
};

WireMessage replyTo(const WireMessage& request, HRESULT hr = S_OK) {
  WireMessage reply;
  reply.kind = FrameKind::Reply;
  reply.callId = request.callId;
  reply.verb = request.verb;
  reply.hr = hr;
  return reply;
}

// `end` calls its peer's object 9 (a page function, say) with `object` as
// its one argument, as an event goes, without waiting: whether the call went
// out.
HRESULT callWith(Connection& end, IDispatch* object) {
  struct Call {
    explicit Call(IDispatch* object) : args({Variant(object)}, false) {}
    HeldArguments args;
    Variant result;
    EXCEPINFO excep;
    UINT argErr = 0;
  };
  auto call = std::make_shared<Call>(object);
  return end.callLater<verbs::Invoke>(
      9, [call](HRESULT) {}, DISPID{1}, WORD{DISPATCH_METHOD}, call->args.params(),
      static_cast<VARIANT*>(&call->result), &call->excep, &call->argErr);
}

// The peer takes its end's call with an object, answers it and keeps the
// object: its id.
std::uint64_t keepWhatACallGives(Peer& peer) {
  const std::optional<WireMessage> request = peer.read();
  EXPECT_TRUE(request && request->args.size() == 1) << "the call never came";
  if (!request || request->args.size() != 1) return 0;
  EXPECT_EQ(request->args[0].object.owner, ObjRef::Owner::Sender);
  peer.write({replyTo(*request)});
  return request->args[0].object.id;
}

class RemotingConnection : public ::testing::Test {
 protected:
  void TearDown() override { stop(); }

  // The server's end, serving ServedObject, on the test's thread.
  Peer& startServer() { return start(Connection::Side::Server); }
  Peer& startClient() { return start(Connection::Side::Client); }
  Peer& start(Connection::Side side) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ComPtr<IClassFactory> factory;
    if (side == Connection::Side::Server) factory = makeObject<IClassFactory, ClassFactoryOf<ServedObject>>(module_);
    end_ = Connection::start(fds[0], side, kPeerClass, factory);
    peer_.emplace(fds[1]);
    return *peer_;
  }
  void stop() {
    if (end_) end_->close();
    end_.reset();
    peer_.reset();
  }
  // Holds the end (as a proxy of the peer's would) and has it call the
  // peer, a call that work served during its wait throws out of: the
  // request the peer got.
  std::optional<WireMessage> leaveACall(Peer& peer) {
    class Throwing final : public win::WindowProc {
     public:
      win::LRESULT windowProc(win::HWND, win::UINT msg, win::WPARAM, win::LPARAM) override {
        if (msg == win::WM_USER) throw std::runtime_error("served work failed");
        return 0;
      }
    } throwing;
    const win::HWND window = win::CreateWindowEx(win::HWND_MESSAGE, &throwing);
    win::PostMessage(window, win::WM_USER, 0, 0);
    end_->hold();
    EXPECT_THROW(end_->call<verbs::LockServer>(0, true), std::runtime_error);
    win::DestroyWindow(window);
    return peer.read();
  }
  HRESULT giveWithACall(IDispatch* object) { return callWith(*end_, object); }
  std::uint64_t keepWhatTheCallGives(Peer& peer) { return keepWhatACallGives(peer); }

  // Serves the test's thread until the end is dropped.
  bool dropped() {
    return win::WaitServing([&] { return !end_->isOpen(); }, kLongWait);
  }

  ModuleLock module_;
  std::shared_ptr<Connection> end_;
  std::optional<Peer> peer_;
};

TEST_F(RemotingConnection, ACallThatArrivesWithTheAwaitedReplyIsServedAfterTheCallReturns) {
  Peer& peer = startClient();

  // The peer answers the end's call and, in the same write, calls the end.
  std::thread answer([&] {
    std::optional<WireMessage> request = peer.read();
    ASSERT_TRUE(request) << "the end's call never came";
    WireMessage reply;
    reply.kind = FrameKind::Reply;
    reply.callId = request->callId;
    reply.verb = request->verb;
    reply.hr = S_OK;
    WireMessage call = Peer::request(Verb::QueryInterface, 77, 12345);  // no such object: any answer will do
    call.iid = IDispatch::kIid;
    peer.write({reply, call});
  });
  EXPECT_EQ(end_->call<verbs::LockServer>(0, true), S_OK);
  answer.join();

  // Nothing more arrives on the socket; the call must be served all the same.
  std::optional<WireMessage> served = peer.read(5000);
  ASSERT_TRUE(served) << "the peer's call was never answered";
  EXPECT_EQ(served->kind, FrameKind::Reply);
  EXPECT_EQ(served->callId, 77u);
  EXPECT_TRUE(FAILED(served->hr));
}

TEST_F(RemotingConnection, ACallThatDoesNotWaitIsAnsweredFromTheLoopOrFailsWithItsPeer) {
  // One nested call at most: calls that do not wait nest in nothing.
  ScopedSetting waiting("ZUR_COM_CALLS_WAITING", "1");
  ScopedSetting timeLimit("ZUR_COM_CALL_TIMEOUT_MS", "400");
  test::LogCapture log;
  Peer& peer = startClient();
  // As a proxy of the server's would.
  end_->hold();
  std::vector<HRESULT> answers;
  auto done = [&](HRESULT hr) { answers.push_back(hr); };
  ASSERT_EQ(end_->callLater<verbs::LockServer>(0, done, true), S_OK);
  ASSERT_EQ(end_->callLater<verbs::LockServer>(0, done, false), S_OK);
  EXPECT_TRUE(answers.empty()) << "answered before the peer was asked";
  const std::optional<WireMessage> first = peer.read(), second = peer.read();
  ASSERT_TRUE(first && second);
  // Answered in the other order, the second with a failure of its own.
  peer.write({replyTo(*second, E_ACCESSDENIED), replyTo(*first)});
  ASSERT_TRUE(win::WaitServing([&] { return answers.size() == 2; }, kLongWait));
  EXPECT_EQ(hresultName(answers[0]), "E_ACCESSDENIED");
  EXPECT_EQ(answers[1], S_OK);
  EXPECT_TRUE(end_->isOpen());

  // Left unanswered past the time limit: the peer is dropped and the call
  // fails; one to a peer that is gone never goes out.
  ASSERT_EQ(end_->callLater<verbs::LockServer>(0, done, true), S_OK);
  ASSERT_TRUE(win::WaitServing([&] { return answers.size() == 3; }, kLongWait));
  EXPECT_EQ(hresultName(answers[2]), "RPC_E_TIMEOUT");
  EXPECT_TRUE(log.contains(test::kWarn, "did not answer LockServer within 400 ms (ComCallTimeoutMs)"));
  EXPECT_EQ(hresultName(end_->callLater<verbs::LockServer>(0, done, true)), "RPC_E_DISCONNECTED");
  EXPECT_EQ(answers.size(), 3u);
}

TEST_F(RemotingConnection, ACallThatDoesNotWaitFailsWhenItsPeerHangsUp) {
  Peer& peer = startClient();
  std::optional<HRESULT> answer;
  ASSERT_EQ(end_->callLater<verbs::LockServer>(0, [&](HRESULT hr) { answer = hr; }, true), S_OK);
  ASSERT_TRUE(peer.read());
  ::shutdown(peer.fd(), SHUT_RDWR);
  ASSERT_TRUE(win::WaitServing([&] { return answer.has_value(); }, kLongWait));
  EXPECT_EQ(hresultName(*answer), "RPC_E_DISCONNECTED");
  EXPECT_FALSE(end_->isOpen());
}

// Work served while a call waits may throw through the wait; the call then
// waits no more and must leave nothing behind: not its place among the calls
// waiting, not a hold on the connection, and its late answer is let go
// without judging the peer.
TEST_F(RemotingConnection, ACallLeftByAnExceptionLeavesNothingBehind) {
  ScopedSetting waiting("ZUR_COM_CALLS_WAITING", "1");
  ScopedSetting timeLimit("ZUR_COM_CALL_TIMEOUT_MS", "500");
  test::LogCapture log;
  Peer& peer = startClient();
  const std::optional<WireMessage> left = leaveACall(peer);
  ASSERT_TRUE(left);

  // The next call is one waiting call, not two.
  std::thread answer([&] {
    const std::optional<WireMessage> next = peer.read();
    ASSERT_TRUE(next);
    // The late answer first.
    peer.write({replyTo(*left), replyTo(*next)});
  });
  EXPECT_EQ(end_->call<verbs::LockServer>(0, true), S_OK);
  answer.join();
  // Past the time limit of the call that was left, the peer is still there.
  win::WaitServing([] { return false; }, 800);
  EXPECT_TRUE(end_->isOpen());
  EXPECT_FALSE(log.contains(test::kWarn, "com: dropped")) << "a peer that answered was dropped";
  // With nothing held and nothing waiting, a client's connection ends.
  end_->unhold();
  EXPECT_FALSE(end_->isOpen()) << "the call that was left still holds the connection";
}

// Left by an exception, a call is still owed its answer: a peer that never
// gives it is judged by the time limit as for any call.
TEST_F(RemotingConnection, ACallLeftByAnExceptionAndNeverAnsweredDropsThePeerAtTheTimeLimit) {
  // The work that throws is served once the peer has been quiet a while:
  // the limit leaves a busy machine seconds to get there first.
  ScopedSetting timeLimit("ZUR_COM_CALL_TIMEOUT_MS", "3000");
  test::LogCapture log;
  Peer& peer = startClient();
  ASSERT_TRUE(leaveACall(peer));

  EXPECT_TRUE(dropped()) << "a peer that never answered the call that was left stayed";
  EXPECT_TRUE(log.contains(test::kWarn, "did not answer LockServer within 3000 ms (ComCallTimeoutMs)"));
  end_->unhold();
}

TEST_F(RemotingConnection, AReplyLongerThanTheFrameLimitIsAnsweredWithAnErrorAndLogged) {
  ScopedSetting frameBytes("ZUR_COM_FRAME_BYTES", std::to_string(kLongTextUnits));
  test::LogCapture log;
  Peer& peer = startServer();
  const std::uint64_t object = peer.create(1);

  peer.write({Peer::invoke(2, object, kLongText)});
  std::optional<WireMessage> reply = peer.read();
  ASSERT_TRUE(reply) << "the call was never answered";
  EXPECT_EQ(reply->callId, 2u);
  EXPECT_EQ(hresultName(reply->hr), "RPC_E_INVALID_DATAPACKET");
  EXPECT_TRUE(log.contains(test::kWarn, "the reply to Invoke for the client "));

  peer.write({Peer::invoke(3, object, kNumber)});
  reply = peer.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result.i4, 7) << "the connection goes on";
}

struct LimitCase {
  const char* name;
  const char* setting;  // the variable, and the setting the WARN names
  const char* settingName;
  const char* value;
  std::function<void(Peer&)> cross;
};

// Each limit's case stays within it first (as many objects, or calls
// waiting, as it allows) and then passes it by one.
TEST_F(RemotingConnection, APeerPastALimitIsDroppedWithAWarnNamingItAndTheSettingAndAnotherClientLosesNothing) {
  const LimitCase cases[] = {
      {"a frame that never ends", "ZUR_COM_PARTIAL_FRAME_MS", "ComPartialFrameMs", "200",
       [](Peer& peer) {
         std::string frame;
         encodeMessage(Peer::invoke(1, 1, kNumber), frame);
         peer.writeBytes(frame.substr(0, frame.size() - 1));
       }},
      {"more objects than allowed", "ZUR_COM_OBJECTS", "ComObjects", "3",
       [](Peer& peer) {
         for (std::uint32_t call = 1; call <= 3; ++call) peer.create(call);
         peer.write({Peer::createRequest(4)});
       }},
      {"output it reads none of", "ZUR_COM_UNREAD_MS", "ComUnreadMs", "300",
       [](Peer& peer) {
         // Far more answers than a socket takes, none of them read.
         peer.invokeMany(2, 200, peer.create(1), kLongText);
       }},
      {"more output unread than allowed", "ZUR_COM_UNSENT_BYTES", "ComUnsentBytes", "65536",
       [](Peer& peer) { peer.invokeMany(2, 200, peer.create(1), kLongText); }},
      {"a frame longer than allowed", "ZUR_COM_FRAME_BYTES", "ComFrameBytes", "1000",
       [](Peer& peer) {
         const std::uint64_t object = peer.create(1);
         WireMessage call = Peer::invoke(2, object, kNumber);
         call.args.resize(1);
         call.args[0].vt = VT_BSTR;
         call.args[0].text = std::u16string(600, u'x');
         std::string frame;
         encodeMessage(call, frame);
         peer.writeBytes(frame);
       }},
      {"calls back to it that it leaves waiting", "ZUR_COM_CALLS_WAITING", "ComCallsWaiting", "2",
       [](Peer& peer) {
         const std::uint64_t object = peer.create(1);
         // Each call has the server call the peer's object back; the peer
         // answers none of them.
         for (std::uint32_t call = 2; call <= 4; ++call) {
           WireMessage m = Peer::invoke(call, object, kCallBack);
           m.args.resize(1);
           m.args[0].vt = VT_DISPATCH;
           m.args[0].object = {ObjRef::Owner::Sender, 50 + call, kCapDispatch};
           peer.write({m});
         }
       }},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSetting limit(c.setting, c.value);
    // Without its limit a stuck case ends here instead of hanging.
    ScopedSetting timeLimit("ZUR_COM_CALL_TIMEOUT_MS", "20000");
    test::LogCapture log;
    // Another client of the server, holding an object all along.
    std::optional<Peer> other;
    std::shared_ptr<Connection> otherEnd = startServerEnd(module_, other);
    const std::uint64_t otherObject = other->create(1);
    Peer& peer = startServer();
    c.cross(peer);
    EXPECT_TRUE(dropped());
    EXPECT_TRUE(log.contains(test::kWarn, "com: dropped the client " + std::to_string(::getpid())));
    EXPECT_TRUE(log.contains(test::kWarn, std::string("(") + c.settingName + ")"));
    EXPECT_TRUE(peer.hungUp());

    EXPECT_EQ(log.count(test::kWarn, "com: dropped"), 1) << "another client was dropped too";
    expectAnswered(*other, otherObject, 2);
    EXPECT_TRUE(otherEnd->isOpen());
    otherEnd->close();
    stop();
  }
}

// A peer with part of a frame in has sent something, however long it stays
// silent after it: what drops it is the partial frame's limit, and the WARN
// says so, though the silent client's limit ends at the same time.
TEST_F(RemotingConnection, APeerDroppedWithPartOfAFrameInIsSaidToHaveLeftItUnfinished) {
  ScopedSetting partial("ZUR_COM_PARTIAL_FRAME_MS", "300");
  ScopedSetting silent("ZUR_COM_ACTIVATION_TIMEOUT_MS", "300");
  test::LogCapture log;
  Peer& peer = startServer();
  std::string frame;
  encodeMessage(Peer::invoke(1, 1, kNumber), frame);
  peer.writeBytes(frame.substr(0, frame.size() - 1));

  EXPECT_TRUE(dropped());
  EXPECT_TRUE(log.contains(test::kWarn, "of a frame of " + std::to_string(frame.size()) + " in "));
  EXPECT_TRUE(log.contains(test::kWarn, "(ComPartialFrameMs)"));
  EXPECT_FALSE(log.contains(test::kWarn, "sent nothing"));
}

TEST_F(RemotingConnection, ACallUnansweredWithinTheTimeLimitFailsAndDropsThePeer) {
  ScopedSetting timeLimit("ZUR_COM_CALL_TIMEOUT_MS", "300");
  test::LogCapture log;
  Peer& peer = startClient();
  // Without the limit the call would wait for ever: the peer hangs up late.
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (win::DWORD waited = 0; !done && waited < kLongWait; waited += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::shutdown(peer.fd(), SHUT_RDWR);
  });
  const HRESULT hr = end_->call<verbs::LockServer>(0, true);
  done = true;
  watchdog.join();
  EXPECT_EQ(hresultName(hr), "RPC_E_TIMEOUT");
  EXPECT_FALSE(end_->isOpen());
  EXPECT_TRUE(log.contains(test::kWarn, "did not answer LockServer within 300 ms (ComCallTimeoutMs)"));
}

// Work the thread takes up while a call waits runs nested in that call: a
// call it makes to a peer that does not answer would hold the outer call
// too. A call whose peer answers at once takes up nothing else.
TEST(RemotingConnectionPair, AnAnsweredCallTakesUpNoWorkThatCouldHoldIt) {
  ScopedSetting timeLimit("ZUR_COM_CALL_TIMEOUT_MS", "3000");
  auto startEnd = [](std::optional<Peer>& peer) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    peer.emplace(fds[1]);
    return Connection::start(fds[0], Connection::Side::Client, kPeerClass, nullptr);
  };
  std::optional<Peer> quickPeer, silentPeer;
  std::shared_ptr<Connection> quick = startEnd(quickPeer), silent = startEnd(silentPeer);
  // The quick peer's answer to the first call is there before the call.
  WireMessage answer;
  answer.kind = FrameKind::Reply;
  answer.callId = 1;
  answer.verb = Verb::LockServer;
  answer.hr = S_OK;
  quickPeer->write({answer});

  // Work waiting in the thread's queue: a call to the peer that never answers.
  class CallingWindow final : public win::WindowProc {
   public:
    explicit CallingWindow(Connection& to) : to_(to) {}
    win::LRESULT windowProc(win::HWND, win::UINT msg, win::WPARAM, win::LPARAM) override {
      if (msg == win::WM_USER) result = to_.call<verbs::LockServer>(0, true);
      return 0;
    }
    std::optional<HRESULT> result;

   private:
    Connection& to_;
  } calling(*silent);
  const win::HWND window = win::CreateWindowEx(win::HWND_MESSAGE, &calling);
  win::PostMessage(window, win::WM_USER, 0, 0);

  const auto start = Clock::now();
  EXPECT_EQ(quick->call<verbs::LockServer>(0, true), S_OK);
  const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_LT(tookMs, 1500) << "the answered call waited for the silent peer";

  EXPECT_TRUE(win::WaitServing([&] { return calling.result.has_value(); }, kLongWait));
  EXPECT_EQ(hresultName(calling.result.value_or(S_OK)), "RPC_E_TIMEOUT");
  win::DestroyWindow(window);
  quick->close();
}

// A called peer that keeps calling back and never answers holds its caller
// until the time limit, but the rest of the thread (every other client of
// a server) is served after a moment however busy it keeps the connection.
TEST(RemotingConnectionPair, APeerThatCallsBackWithoutEndDoesNotKeepTheThreadFromOtherWork) {
  ScopedSetting timeLimit("ZUR_COM_CALL_TIMEOUT_MS", "30000");
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Peer peer(fds[1]);
  std::shared_ptr<Connection> end = Connection::start(fds[0], Connection::Side::Client, kPeerClass, nullptr);

  // Other work in the thread's queue; it says whether the call still waited.
  class OtherWork final : public win::WindowProc {
   public:
    win::LRESULT windowProc(win::HWND, win::UINT msg, win::WPARAM, win::LPARAM) override {
      if (msg == win::WM_USER) {
        duringTheCall = callWaiting;
        done = true;
      }
      return 0;
    }
    bool callWaiting = false;
    std::optional<bool> duringTheCall;
    std::atomic<bool> done{false};
  } other;
  const win::HWND window = win::CreateWindowEx(win::HWND_MESSAGE, &other);
  win::PostMessage(window, win::WM_USER, 0, 0);

  // The peer calls back every 20 ms until the other work was done (or the
  // long wait is over), then answers.
  std::thread chatty([&] {
    const std::optional<WireMessage> request = peer.read();
    ASSERT_TRUE(request) << "the end's call never came";
    const auto end = Clock::now() + std::chrono::milliseconds(kLongWait);
    for (std::uint32_t id = 100; !other.done && Clock::now() < end; ++id) {
      WireMessage call = Peer::request(Verb::QueryInterface, id, 12345);
      call.iid = IDispatch::kIid;
      peer.write({call});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    WireMessage reply;
    reply.kind = FrameKind::Reply;
    reply.callId = request->callId;
    reply.verb = request->verb;
    reply.hr = S_OK;
    peer.write({reply});
  });
  other.callWaiting = true;
  EXPECT_EQ(end->call<verbs::LockServer>(0, true), S_OK);
  other.callWaiting = false;
  chatty.join();
  EXPECT_TRUE(win::WaitServing([&] { return other.done.load(); }, kLongWait));
  EXPECT_EQ(other.duringTheCall, std::optional<bool>(true)) << "the other work waited for the chatty peer's answer";
  win::DestroyWindow(window);
  end->close();
}

// A peer that sends calls without a pause has them served in turns with
// the server's other connections, short in count and in time: another
// client's call waits for a turn of the flood, not for all of it, and of
// calls that each take a while, for a few, not for a turn's count (32); and
// the flood is served whole all the same, though nothing more arrives.
TEST(RemotingConnectionPair, OnePeersFloodOfCallsIsServedInTurnsWithTheOtherClients) {
  struct Case {
    const char* what;
    DISPID dispid;
    int calls;
    int servedBeforeTheOther;  // at most
  };
  for (const Case c : {Case{"quick calls", kNumber, 2000, 2000 / 4}, Case{"costly calls", kCostly, 200, 16}}) {
    SCOPED_TRACE(c.what);
    ModuleLock module;
    std::optional<Peer> flooder, other;
    std::shared_ptr<Connection> flooderEnd = startServerEnd(module, flooder), otherEnd = startServerEnd(module, other);
    const std::uint64_t flooderObject = flooder->create(1), otherObject = other->create(1);

    gNumbersServed = 0;
    flooder->invokeMany(100, 100 + c.calls - 1, flooderObject, c.dispid);
    // The flood is being served once its first answer is there: a turn's
    // answers leave together, once it ended.
    pollfd answered{flooder->fd(), POLLIN, 0};
    ASSERT_TRUE(win::WaitServing([&] { return ::poll(&answered, 1, 0) > 0; }, kLongWait));
    other->write({Peer::invoke(2, otherObject, kNumbersServed)});
    const std::optional<WireMessage> reply = other->read();
    ASSERT_TRUE(reply) << "the other client's call was never answered";
    EXPECT_LT(reply->result.i4, c.servedBeforeTheOther) << "the other client waited for the flood";

    for (int call = 0; call < c.calls; ++call) {
      const std::optional<WireMessage> got = flooder->read();
      ASSERT_TRUE(got) << "the flood stopped being served after " << call << " answers";
      EXPECT_EQ(got->callId, static_cast<std::uint32_t>(100 + call));
    }
    flooderEnd->close();
    otherEnd->close();
  }
}

// A process's connections share one turn: another client's call waits for
// a turn of the process, however many connections flood it, and within the
// process each connection has its turn in the shared one, so a call on one
// connection waits for none of the process's other floods to end.
TEST(RemotingConnectionPair, TheConnectionsOfOneProcessShareItsTurnAndEachHasItsOwnInIt) {
  constexpr int kFlooders = 16, kCalls = 100;
  // Every flood is sent before any is served.
  const auto flood = [](ModuleLock& module, std::deque<std::optional<Peer>>& peers,
                        std::vector<std::shared_ptr<Connection>>& ends, int count) {
    std::vector<std::uint64_t> objects;
    for (int k = 0; k < count; ++k) {
      std::optional<Peer>& peer = peers.emplace_back();
      ends.push_back(startServerEnd(module, peer));
      objects.push_back(peer->create(1));
    }
    for (int k = 0; k < count; ++k) peers[k]->invokeMany(100, 100 + kCalls - 1, objects[k], kCostly);
  };
  const auto waitForAnAnswer = [](Peer& peer) {
    pollfd answered{peer.fd(), POLLIN, 0};
    return win::WaitServing([&] { return ::poll(&answered, 1, 0) > 0; }, kLongWait);
  };
  {
    SCOPED_TRACE("another process");
    ModuleLock module;
    std::deque<std::optional<Peer>> peers;
    std::vector<std::shared_ptr<Connection>> ends;
    std::optional<Peer> other;
    std::shared_ptr<Connection> otherEnd = startServerEnd(module, other, Process::Another);
    const std::uint64_t object = other->create(1);
    flood(module, peers, ends, kFlooders);
    ASSERT_TRUE(waitForAnAnswer(*peers.front()));
    gNumbersServed = 0;
    other->write({Peer::invoke(2, object, kNumbersServed)});
    const std::optional<WireMessage> reply = other->read();
    ASSERT_TRUE(reply) << "the other client's call was never answered";
    // Each connection's own turn would serve at least one call of each.
    EXPECT_LT(reply->result.i4, kFlooders) << "the other client waited for a turn of each connection";
    for (const auto& e : ends) e->close();
    otherEnd->close();
  }
  {
    SCOPED_TRACE("a connection of the flooding process");
    ModuleLock module;
    std::deque<std::optional<Peer>> peers;
    std::vector<std::shared_ptr<Connection>> ends;
    std::optional<Peer> second;
    std::shared_ptr<Connection> secondEnd = startServerEnd(module, second);
    const std::uint64_t object = second->create(1);
    flood(module, peers, ends, 1);
    ASSERT_TRUE(waitForAnAnswer(*peers.front()));
    gNumbersServed = 0;
    second->write({Peer::invoke(2, object, kNumbersServed)});
    const std::optional<WireMessage> reply = second->read();
    ASSERT_TRUE(reply) << "the second connection's call was never answered";
    EXPECT_LT(reply->result.i4, kCalls / 4) << "the second connection waited for its process's flood";
    for (int call = 0; call < kCalls; ++call)
      ASSERT_TRUE(peers.front()->read()) << "the flood stopped being served after " << call << " answers";
    ends.front()->close();
    secondEnd->close();
  }
}

// A request that calls its client back once it took longer than a serving
// round, so its process's turn is spent by the time the answer is read: the
// client's answer, there before the call went out, ends the wait at once,
// and the wait takes up nothing of the thread, neither a look at what is
// ready nor the calls of the process's other connections, work that would
// hold the call nested in it.
TEST(RemotingConnectionPair, TheAnswerToACallOutIsTakenAtOnceThoughItsProcesssTurnIsSpent) {
  ScopedSetting timeLimit("ZUR_COM_CALL_TIMEOUT_MS", "30000");
  const struct {
    const char* what;
    Process process;
    int flooders;  // other connections of the page's process, each with calls waiting
  } cases[] = {{"a page alone", Process::Test, 0},
               {"a page of another process", Process::Another, 0},
               {"a page whose process floods its other connections", Process::Test, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ModuleLock module;
    std::deque<std::optional<Peer>> flooders;
    std::vector<std::shared_ptr<Connection>> flooderEnds;
    std::vector<std::uint64_t> flooderObjects;
    for (int k = 0; k < c.flooders; ++k) {
      std::optional<Peer>& peer = flooders.emplace_back();
      flooderEnds.push_back(startServerEnd(module, peer));
      flooderObjects.push_back(peer->create(1));
    }
    std::optional<Peer> page;
    std::shared_ptr<Connection> end = startServerEnd(module, page, c.process);
    const std::uint64_t object = page->create(1);
    for (int k = 0; k < c.flooders; ++k) flooders[k]->invokeMany(100, 299, flooderObjects[k], kNumber);

    WireMessage call = Peer::invoke(2, object, kCallBackLate);
    call.args.resize(1);
    call.args[0].vt = VT_DISPATCH;
    call.args[0].object = {ObjRef::Owner::Sender, 70, kCapDispatch};
    // The answer to the server's first call out on the connection.
    WireMessage answer;
    answer.kind = FrameKind::Reply;
    answer.callId = 1;
    answer.verb = Verb::Invoke;
    answer.hr = S_OK;
    gLooksInCallBack = ~std::uint64_t{0};
    gNumbersServedInCallBack = -1;
    const auto start = Clock::now();
    page->write({call, answer});
    const std::optional<WireMessage> back = page->read();
    ASSERT_TRUE(back && back->kind == FrameKind::Request) << "the call back never came";
    EXPECT_EQ(back->callId, 1u);
    const std::optional<WireMessage> reply = page->read();
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    ASSERT_TRUE(reply && reply->kind == FrameKind::Reply) << "the page's call was never answered";
    EXPECT_EQ(hresultName(reply->hr), "S_OK");
    EXPECT_EQ(gLooksInCallBack, 0u) << "the call back waited for the thread's looks for the answer it had; the "
                                       "call took "
                                    << tookMs << " ms";
    EXPECT_EQ(gNumbersServedInCallBack, 0) << "the call back served its process's other calls before its answer";
    for (const auto& e : flooderEnds) e->close();
    end->close();
  }
}

// A page's call has the server call another client's sink, a client that
// has had its turn of the look (its calls are many): the sink's answer,
// there before the call went out, ends the wait at once, and every other
// client is not held meanwhile.
TEST(RemotingConnectionPair, TheAnswerOfASinkWhoseProcessHadItsTurnIsTakenAtOnce) {
  ScopedSetting timeLimit("ZUR_COM_CALL_TIMEOUT_MS", "30000");
  ModuleLock module;
  std::optional<Peer> page, sink;
  std::shared_ptr<Connection> pageEnd = startServerEnd(module, page),
                              sinkEnd = startServerEnd(module, sink, Process::Another);
  const std::uint64_t pageObject = page->create(1), sinkObject = sink->create(1);
  WireMessage keep = Peer::invoke(2, sinkObject, kKeep);
  keep.args.resize(1);
  keep.args[0].vt = VT_DISPATCH;
  keep.args[0].object = {ObjRef::Owner::Sender, 80, kCapDispatch};
  sink->write({keep});
  const std::optional<WireMessage> kept = sink->read();
  ASSERT_TRUE(kept && kept->hr == S_OK) << "the sink was not kept";

  // More calls than a turn takes, and the answer to the server's first call
  // out on the connection after them.
  std::vector<WireMessage> frames;
  for (std::uint32_t call = 100; call < 200; ++call) frames.push_back(Peer::invoke(call, sinkObject, kNumber));
  WireMessage answer;
  answer.kind = FrameKind::Reply;
  answer.callId = 1;
  answer.verb = Verb::Invoke;
  answer.hr = S_OK;
  frames.push_back(answer);
  sink->write(frames);
  gLooksInCallBack = ~std::uint64_t{0};
  page->write({Peer::invoke(2, pageObject, kCallKept)});
  const std::optional<WireMessage> reply = page->read();
  ASSERT_TRUE(reply) << "the page's call was never answered";
  EXPECT_EQ(hresultName(reply->hr), "S_OK");
  EXPECT_EQ(gLooksInCallBack, 0u) << "the call to the sink waited for the thread's looks for the answer it had";
  gKept.clear();
  pageEnd->close();
  sinkEnd->close();
}

// A connection of a flooding process that holds part of a frame, or that
// hangs up while its own calls wait their turn, keeps none of its process's
// other connections from theirs: a call on one is answered within a few of
// the flood's turns, and the flood is served whole and in order.
TEST(RemotingConnectionPair, AConnectionThatHoldsPartOfAFrameOrGoesMidTurnHoldsNoOtherOfItsProcess) {
  constexpr int kCalls = 100;
  for (const bool hangsUp : {false, true}) {
    SCOPED_TRACE(hangsUp ? "hangs up" : "holds part of a frame");
    ModuleLock module;
    std::optional<Peer> flooder, odd, second;
    std::shared_ptr<Connection> flooderEnd = startServerEnd(module, flooder), oddEnd = startServerEnd(module, odd),
                                secondEnd = startServerEnd(module, second);
    const std::uint64_t flooderObject = flooder->create(1), oddObject = odd->create(1),
                        secondObject = second->create(1);
    if (hangsUp)
      odd->invokeMany(100, 100 + kCalls - 1, oddObject, kCostly);
    else
      odd->writeBytes(Peer::callInTwo(2, oddObject, kNumber, 100).first);
    flooder->invokeMany(100, 100 + kCalls - 1, flooderObject, kCostly);
    pollfd answered{flooder->fd(), POLLIN, 0};
    ASSERT_TRUE(win::WaitServing([&] { return ::poll(&answered, 1, 0) > 0; }, kLongWait));
    if (hangsUp) ::shutdown(odd->fd(), SHUT_RDWR);
    gNumbersServed = 0;
    second->write({Peer::invoke(2, secondObject, kNumbersServed)});
    const std::optional<WireMessage> reply = second->read();
    ASSERT_TRUE(reply) << "the second connection's call was never answered";
    EXPECT_LT(reply->result.i4, kCalls / 2) << "the second connection waited for its process's flood";
    for (int call = 0; call < kCalls; ++call) {
      const std::optional<WireMessage> got = flooder->read();
      ASSERT_TRUE(got) << "the flood stopped being served after " << call << " answers";
      EXPECT_EQ(got->callId, static_cast<std::uint32_t>(100 + call));
    }
    EXPECT_TRUE(flooderEnd->isOpen() && secondEnd->isOpen());
    for (const auto& e : {flooderEnd, oddEnd, secondEnd}) e->close();
  }
}

// The server's objects are as full with many clients holding one each as
// with one holding many: past the bound, the request that meets it fails
// with a WARN naming the setting, and no client loses anything, least of
// all the page holding the most. The room comes back as objects go.
TEST(RemotingConnectionPair, PastTheServersObjectBoundTheRequestThatMeetsItFailsAndNobodyIsDropped) {
  ScopedSetting bound("ZUR_COM_SERVER_OBJECTS", "5");
  test::LogCapture log;
  ModuleLock module;
  std::optional<Peer> page, small, late;
  std::shared_ptr<Connection> pageEnd = startServerEnd(module, page), smallEnd = startServerEnd(module, small),
                              lateEnd = startServerEnd(module, late);
  const std::uint64_t pageObject = page->create(1);
  for (std::uint32_t call = 2; call <= 3; ++call) page->create(call);
  const std::uint64_t smallObject = small->create(1);
  late->create(1);

  const auto refused = [](Peer& peer, std::uint32_t call) {
    peer.write({Peer::createRequest(call)});
    const std::optional<WireMessage> reply = peer.read();
    ASSERT_TRUE(reply) << "the request past the bound was not answered";
    EXPECT_EQ(hresultName(reply->hr), "E_OUTOFMEMORY");
  };
  refused(*late, 2);
  refused(*page, 4);
  EXPECT_EQ(log.count(test::kWarn, "(ComServerObjects)"), 2) << "one WARN for each request that met the bound";
  EXPECT_TRUE(log.contains(test::kWarn, "gets E_OUTOFMEMORY"));
  win::WaitServing([] { return false; }, 200);
  EXPECT_FALSE(log.contains(test::kWarn, "com: dropped")) << "a client was dropped";
  for (Connection* end : {pageEnd.get(), smallEnd.get(), lateEnd.get()}) EXPECT_TRUE(end->isOpen());
  expectAnswered(*page, pageObject, 5);

  WireMessage release;
  release.kind = FrameKind::Release;
  release.target = smallObject;
  release.count = 1;
  small->write({release});
  late->write({Peer::createRequest(3)});
  const std::optional<WireMessage> made = late->read();
  ASSERT_TRUE(made);
  EXPECT_EQ(hresultName(made->hr), "S_OK") << "the room an object left is not lent again";
  for (Connection* end : {pageEnd.get(), smallEnd.get(), lateEnd.get()}) end->close();
}

// A client's locks of the server are bounded like anything else it can
// grow: within the bound each is taken, one past it is refused with a WARN
// naming the client and the setting, and nobody is dropped; another client
// locks and calls as before, and a lock let go of makes room.
TEST(RemotingConnectionPair, AClientsServerLocksPastTheirBoundAreRefusedAndNobodyIsDropped) {
  ScopedSetting bound("ZUR_COM_SERVER_LOCKS", "3");
  test::LogCapture log;
  TwoClients clients;
  Peer &locker = *clients.first, &other = *clients.second;
  const auto lock = [](Peer& peer, std::uint32_t call, bool on) {
    WireMessage m = Peer::request(Verb::LockServer, call);
    m.lock = on;
    peer.write({m});
    const std::optional<WireMessage> reply = peer.read();
    return reply ? hresultName(reply->hr) : std::string("no answer");
  };

  for (std::uint32_t call = 2; call <= 4; ++call) EXPECT_EQ(lock(locker, call, true), "S_OK") << "lock " << call;
  EXPECT_EQ(lock(locker, 5, true), "E_OUTOFMEMORY") << "one past the bound";
  EXPECT_EQ(log.count(test::kWarn, "(ComServerLocks)"), 1);
  EXPECT_TRUE(log.contains(test::kWarn, "LockServer from the client " + std::to_string(::getpid())));
  EXPECT_EQ(clients.module.count(), 3) << "the refused lock was taken";

  for (std::uint32_t call = 2; call <= 4; ++call)
    EXPECT_EQ(lock(other, call, true), "S_OK") << "the other client's lock " << call;
  expectAnswered(other, clients.secondObject, 5);
  EXPECT_EQ(lock(locker, 6, false), "S_OK");
  EXPECT_EQ(lock(locker, 7, true), "S_OK") << "the room a lock let go of";
  EXPECT_EQ(log.count(test::kWarn, "(ComServerLocks)"), 1);
  EXPECT_FALSE(log.contains(test::kWarn, "com: dropped"));
  EXPECT_TRUE(clients.bothStayed());
  EXPECT_EQ(clients.module.count(), 0) << "the locks did not go with their clients";
}

// The objects a client lends the server and the server keeps (a sink, a
// page's site) are bounded as those it is lent: within the bound each is
// kept, one past it is refused with a WARN naming the client and the
// setting, its reference goes back at once, and nobody is dropped. Another
// client has a bound of its own, and what the server lets go of makes room.
TEST(RemotingConnectionPair, ObjectsAClientLendsPastItsConnectionsBoundAreRefusedAndGoBack) {
  ScopedSetting bound("ZUR_COM_OBJECTS", "3");
  test::LogCapture log;
  TwoClients clients;
  Peer &lender = *clients.first, &other = *clients.second;
  const std::uint64_t lenderObject = clients.firstObject, otherObject = clients.secondObject;
  const auto keep = [](Peer& peer, std::uint64_t target, std::uint32_t call, std::uint64_t lent) {
    WireMessage m = Peer::invoke(call, target, kKeep);
    m.args.resize(1);
    m.args[0].vt = VT_DISPATCH;
    m.args[0].object = {ObjRef::Owner::Sender, lent, kCapDispatch};
    peer.write({m});
  };
  // The answer to `call`, with the releases that came before it.
  const auto answerTo = [](Peer& peer, std::uint32_t call, std::vector<std::uint64_t>* released = nullptr) {
    std::optional<WireMessage> m;
    while ((m = peer.read()) && !(m->kind == FrameKind::Reply && m->callId == call))
      if (released && m->kind == FrameKind::Release) released->push_back(m->target);
    return m ? hresultName(m->hr) : std::string("no answer");
  };

  for (std::uint32_t call = 2; call <= 4; ++call) {
    keep(lender, lenderObject, call, 100 + call);
    EXPECT_EQ(answerTo(lender, call), "S_OK") << "object " << 100 + call;
  }
  keep(lender, lenderObject, 5, 105);
  std::vector<std::uint64_t> released;
  EXPECT_EQ(answerTo(lender, 5, &released), "E_OUTOFMEMORY") << "one past the bound";
  EXPECT_EQ(released, std::vector<std::uint64_t>{105}) << "the refused reference did not go back";
  EXPECT_EQ(log.count(test::kWarn, "(ComObjects)"), 1);
  EXPECT_TRUE(log.contains(test::kWarn, "an object the client " + std::to_string(::getpid()) + " "));

  for (std::uint32_t call = 2; call <= 4; ++call) {
    keep(other, otherObject, call, 200 + call);
    EXPECT_EQ(answerTo(other, call), "S_OK") << "the other client's object " << 200 + call;
  }
  lender.write({Peer::invoke(6, lenderObject, kForget)});
  EXPECT_EQ(answerTo(lender, 6), "S_OK");
  keep(lender, lenderObject, 7, 107);
  EXPECT_EQ(answerTo(lender, 7), "S_OK") << "the room the kept objects left";
  EXPECT_EQ(log.count(test::kWarn, "(ComObjects)"), 1);
  EXPECT_FALSE(log.contains(test::kWarn, "com: dropped"));
  gKept.clear();
  EXPECT_TRUE(clients.bothStayed());
}

// Output the server holds for its clients together is output their sockets
// did not take: past the bound, the client leaving the most unread is
// dropped, with a WARN naming the setting, and the others are served as
// before.
TEST(RemotingConnectionPair, PastTheServersOutputBoundTheClientLeavingTheMostUnreadIsDropped) {
  ScopedSetting bound("ZUR_COM_SERVER_UNSENT_BYTES", "400000");
  test::LogCapture log;
  ModuleLock module;
  std::optional<Peer> greedy, modest;
  std::shared_ptr<Connection> greedyEnd = startServerEnd(module, greedy), modestEnd = startServerEnd(module, modest);
  greedy->invokeMany(2, 41, greedy->create(1), kLongText);
  EXPECT_TRUE(win::WaitServing([&] { return greedyEnd->heldBytes() > 250000; }, kLongWait));
  modest->invokeMany(2, 41, modest->create(1), kLongText);
  EXPECT_TRUE(win::WaitServing([&] { return !greedyEnd->isOpen(); }, kLongWait)) << "the greatest holder stayed";
  EXPECT_TRUE(log.contains(test::kWarn, "(ComServerUnsentBytes)"));
  EXPECT_TRUE(greedy->hungUp());

  // The other client is served as ever, and has the room the first left.
  ASSERT_TRUE(modestEnd->isOpen());
  modest->write({Peer::createRequest(1000)});
  std::optional<WireMessage> reply;
  while ((reply = modest->read()) && reply->callId != 1000) {
  }
  ASSERT_TRUE(reply) << "the other client was not answered";
  EXPECT_EQ(hresultName(reply->hr), "S_OK");
  modestEnd->close();
}

TEST_F(RemotingConnection, APeerThatSendsAndNeverReadsIsDroppedBeforeItsConnectionHoldsMoreThanTheLimits) {
  constexpr std::size_t kLimit = 64 * 1024;
  ScopedSetting unsent("ZUR_COM_UNSENT_BYTES", std::to_string(kLimit));
  ScopedSetting frameBytes("ZUR_COM_FRAME_BYTES", std::to_string(kLimit));
  test::LogCapture log;
  Peer& peer = startServer();
  const std::uint64_t object = peer.create(1);

  std::string burst;
  for (std::uint32_t call = 2; call < 1002; ++call) encodeMessage(Peer::invoke(call, object, kNumber), burst);
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    std::size_t at = 0;
    while (!stop) {
      const ssize_t n = ::send(peer.fd(), burst.data() + at, burst.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        at = (at + static_cast<std::size_t>(n)) % burst.size();
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return;  // the server hung up
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  std::size_t most = 0;
  const bool gone = win::WaitServing(
      [&] {
        most = std::max(most, end_->heldBytes());
        return !end_->isOpen();
      },
      kLongWait);
  stop = true;
  flood.join();
  EXPECT_TRUE(gone);
  EXPECT_LE(most, 2 * kLimit + 4) << "unsent output and one frame read ahead";
  EXPECT_TRUE(log.contains(test::kWarn, "(ComUnsentBytes)"));
  std::printf("most held for a peer that never reads: %zu bytes (limits %zu unsent, %zu read ahead)\n", most,
              kLimit, kLimit + 4);
}

// An event's object goes to a page with a call of the server's own: while
// the pages' controls hold the server's bound on what its clients ask for,
// events still go, and what bounds a page that keeps them is its own
// connection's limit, which fails the call past it, says so naming the
// client and the setting, and drops nobody.
TEST_F(RemotingConnection, ObjectsLentWithTheServersOwnCallsPassTheServersBoundAndMeetTheConnectionsOwn) {
  ScopedSetting serverBound("ZUR_COM_SERVER_OBJECTS", "1");
  ScopedSetting ownBound("ZUR_COM_OBJECTS", "3");
  test::LogCapture log;
  Peer& peer = startServer();
  peer.create(1);
  std::vector<ComPtr<IDispatch>> events;
  for (int i = 0; i < 3; ++i) events.push_back(makeObject<IDispatch, ServedObject>(module_));

  std::vector<std::uint64_t> kept;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(hresultName(giveWithACall(events[i].get())), "S_OK") << "event " << i;
    kept.push_back(keepWhatTheCallGives(peer));
  }
  EXPECT_EQ(hresultName(giveWithACall(events[2].get())), "E_OUTOFMEMORY") << "past the connection's own limit";
  EXPECT_EQ(log.count(test::kWarn, "com: a call to the client " + std::to_string(::getpid())), 1)
      << "the event lost past the page's own bound was not said";
  EXPECT_EQ(log.count(test::kWarn, "(ComObjects)"), 1);
  win::WaitServing([] { return false; }, 200);
  EXPECT_TRUE(end_->isOpen());
  EXPECT_FALSE(log.contains(test::kWarn, "com: dropped"));
  EXPECT_FALSE(log.contains(test::kWarn, "(ComServerObjects)"));

  // The page lets one go: the next event goes.
  peer.write({Peer::release(kept[0])});
  ASSERT_TRUE(win::WaitServing([&] { return end_->exportCount() == 2; }, kLongWait));
  EXPECT_EQ(hresultName(giveWithACall(events[2].get())), "S_OK");
  EXPECT_NE(keepWhatTheCallGives(peer), 0u);
}

// An object lent with a call of the server's and then asked for by its
// client is the client's to count from then on: with the server's bound
// held, the request fails with the WARN; with room, it is lent and counted.
TEST_F(RemotingConnection, AnObjectLentWithACallAndThenAskedForCountsAgainstTheServersBound) {
  ScopedSetting serverBound("ZUR_COM_SERVER_OBJECTS", "1");
  test::LogCapture log;
  Peer& peer = startServer();
  const std::uint64_t control = peer.create(1);
  ComPtr<IDispatch> event = makeObject<IDispatch, ServedObject>(module_);
  gGiven = event.get();
  ASSERT_EQ(hresultName(giveWithACall(event.get())), "S_OK");
  const std::uint64_t eventId = keepWhatTheCallGives(peer);

  peer.write({Peer::invoke(2, control, kGiven)});
  std::optional<WireMessage> reply = peer.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(hresultName(reply->hr), "E_OUTOFMEMORY");
  EXPECT_EQ(log.count(test::kWarn, "(ComServerObjects)"), 1);

  peer.write({Peer::release(control), Peer::invoke(3, eventId, kGiven)});
  reply = peer.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(hresultName(reply->hr), "S_OK");
  EXPECT_EQ(reply->result.object.owner, ObjRef::Owner::Sender);
  EXPECT_EQ(reply->result.object.id, eventId) << "the same object, lent again";
  peer.write({Peer::createRequest(4)});
  reply = peer.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(hresultName(reply->hr), "E_OUTOFMEMORY") << "the object asked for was not counted";
  EXPECT_TRUE(end_->isOpen());
  gGiven = nullptr;
}

// The heap as a test scripts it: what it answers now, and how often it
// was read. What it holds resident falls once memory went back.
class ScriptedHeap {
 public:
  static constexpr std::size_t kMiB = std::size_t{1} << 20;

  ScriptedHeap() {
    win::SetHeapUseForTests([this]() -> std::optional<win::HeapUse> {
      ++reads_;
      win::HeapUse use = now_;
      if (win::FreeMemoryGiveBacks() > givenBackAt_) {
        givenBackAt_ = win::FreeMemoryGiveBacks();
        now_.resident = now_.inUse + kApartFromHeap;
        use = now_;
      }
      return use;
    });
  }
  ~ScriptedHeap() { win::SetHeapUseForTests({}); }

  // The heap holds `inUse` MiB now; it took `held` MiB from the system and
  // made them resident.
  void set(std::size_t inUse, std::size_t held) {
    now_ = {inUse * kMiB, held * kMiB, held * kMiB + kApartFromHeap};
  }
  // Serves the test's thread until the heap was read as often as
  // something going asks for, once more where memory went back.
  void servedReadings(std::uint64_t giveBacksBefore) {
    EXPECT_TRUE(win::WaitServing(
        [&] { return reads_ >= readsAtMark_ + 2 + (win::FreeMemoryGiveBacks() > giveBacksBefore ? 1 : 0); },
        kLongWait));
  }
  void mark() { readsAtMark_ = reads_; }

 private:
  static constexpr std::size_t kApartFromHeap = 30 * kMiB;
  win::HeapUse now_{};
  int reads_ = 0, readsAtMark_ = 0;
  std::uint64_t givenBackAt_ = win::FreeMemoryGiveBacks();
};

// Memory goes back when what the heap holds in use falls, in bytes: a
// client that held hundreds of megabytes in one object gives them back
// when it lets that object go, once for that fall however much goes after;
// the heap that grows and falls again gives back again. A hundred objects
// going while the heap barely moves is no fall.
TEST(RemotingConnectionPair, AServerGivesBackFreeMemoryOncePerFallOfTheBytesItsHeapHoldsNotOfItsObjects) {
  ModuleLock module;
  ScriptedHeap heap;
  std::optional<Peer> heavy, crowd;
  std::shared_ptr<Connection> heavyEnd = startServerEnd(module, heavy), crowdEnd = startServerEnd(module, crowd);
  const std::uint64_t big = heavy->create(1), second = heavy->create(2);
  for (std::uint32_t call = 1; call <= 100; ++call) crowd->create(call);
  const std::uint64_t before = win::FreeMemoryGiveBacks();
  const auto went = [&](const std::function<void()>& release) {
    const std::uint64_t giveBacks = win::FreeMemoryGiveBacks();
    heap.mark();
    release();
    heap.servedReadings(giveBacks);
  };

  heap.set(400, 440);
  went([&] { heavy->write({Peer::release(big)}); });
  EXPECT_EQ(win::FreeMemoryGiveBacks(), before) << "given back while the heap held what it held";
  heap.set(8, 440);
  went([&] { heavy->write({Peer::release(second)}); });
  EXPECT_EQ(win::FreeMemoryGiveBacks(), before + 1) << "not given back when one object's bytes went";
  went([&] { heavyEnd->close(); });
  EXPECT_EQ(win::FreeMemoryGiveBacks(), before + 1) << "given back again in the same fall";

  heap.set(12, 18);
  went([&] { crowdEnd->close(); });
  EXPECT_EQ(win::FreeMemoryGiveBacks(), before + 1) << "given back when many objects went but few bytes";

  std::optional<Peer> again;
  std::shared_ptr<Connection> againEnd = startServerEnd(module, again);
  again->create(1);
  heap.set(10, 300);
  went([&] { againEnd->close(); });
  EXPECT_EQ(win::FreeMemoryGiveBacks(), before + 2) << "not given back in the next fall";
}

// What a client's calls make the server keep is within its account, and
// what all the clients' calls make it keep within the server's total: the
// call that would pass either fails with E_OUTOFMEMORY, a sentence naming
// the setting and one WARN, and nobody is dropped; another client keeps
// what it holds and is answered. When the client goes, its charges go with
// it and make room.
TEST(RemotingConnectionPair, PastAClientsAccountOrTheServersTotalTheCallThatWouldPassItFailsAndNobodyElsePays) {
  constexpr LONG kThing = 256 * 1024;
  const struct {
    const char* variable;
    const char* setting;
  } cases[] = {{"ZUR_COM_ACCOUNT_BYTES", "ComAccountBytes"}, {"ZUR_COM_SERVER_BYTES", "ComServerBytes"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    // Each client's connection holds a little; three things fit beside it,
    // and beside the other client's connection in the total (all of it: no
    // reserve for newcomers).
    ScopedSetting bound(c.variable, std::to_string(1024 * 1024));
    ScopedSetting noReserve("ZUR_COM_RESERVE_BYTES", "0");
    test::LogCapture log;
    const std::int64_t before = ledgerTotal().bytes;
    std::optional<TwoClients> clients;
    clients.emplace();
    Peer &heavy = *clients->first, &other = *clients->second;
    const auto charge = chargeOn;
    for (std::uint32_t call = 2; call <= 4; ++call) {
      const std::optional<WireMessage> taken = charge(heavy, clients->firstObject, call, kThing);
      ASSERT_TRUE(taken);
      EXPECT_EQ(hresultName(taken->hr), "S_OK") << "thing " << call - 1;
    }
    const std::optional<WireMessage> refused = charge(heavy, clients->firstObject, 5, kThing);
    ASSERT_TRUE(refused) << "the call past the bound was not answered";
    EXPECT_EQ(hresultName(refused->excep.scode), "E_OUTOFMEMORY");
    EXPECT_NE(win::utf16ToUtf8(refused->excep.description).find(std::string("(") + c.setting + ")"),
              std::string::npos)
        << win::utf16ToUtf8(refused->excep.description);
    EXPECT_EQ(log.count(test::kWarn, std::string("(") + c.setting + ")"), 1);
    EXPECT_TRUE(log.contains(test::kWarn, "client " + std::to_string(::getpid())));

    expectAnswered(other, clients->secondObject, 2);
    EXPECT_EQ(hresultName(charge(other, clients->secondObject, 3, kThing / 4)->hr), "S_OK");
    clients->firstEnd->close();
    EXPECT_EQ(hresultName(charge(other, clients->secondObject, 4, 2 * kThing)->hr), "S_OK")
        << "what the client that went held is still charged";
    EXPECT_FALSE(log.contains(test::kWarn, "com: dropped"));
    clients.reset();
    EXPECT_EQ(ledgerTotal().bytes, before) << "charges outlived their clients";
  }
}

// The heap judges what the ledger misses: once a road that charges nothing
// took the server's heap past its total beyond the start, the client that
// holds most is refused a new charge, and the growth of what it holds,
// however well its estimate fits in the ledger, with a sentence naming the
// setting and one WARN; a client that holds little is served still, and
// nobody is dropped. Once that memory goes, charges are taken again.
TEST(RemotingConnectionPair, PastTheServersTotalByItsHeapsCountWhoHoldsMostIsRefusedAndWhoHoldsLittleServed) {
  constexpr std::int64_t kTotal = 16 * 1024 * 1024;
  // A client holds little while it holds at most a quarter of the reserve,
  // which is at most half the total: 2 MiB here.
  constexpr LONG kThing = 4 * 1024, kHeld = 3 * 1024 * 1024;
  ScopedSetting bound("ZUR_COM_SERVER_BYTES", std::to_string(kTotal));
  test::LogCapture log;
  std::optional<TwoClients> clients;
  clients.emplace();
  Peer &heavy = *clients->first, &other = *clients->second;
  std::uint32_t call = 2;
  const auto invoke = [&call](Peer& peer, std::uint64_t object, DISPID method, LONG bytes) {
    WireMessage m = Peer::invoke(call++, object, method);
    m.args.push_back(WireValue{});
    m.args.back().vt = VT_I4;
    m.args.back().i4 = bytes;
    peer.write({m});
    return peer.read();
  };
  EXPECT_EQ(hresultName(invoke(heavy, clients->firstObject, kCharge, kHeld)->hr), "S_OK");
  EXPECT_EQ(hresultName(invoke(other, clients->secondObject, kCharge, kThing)->hr), "S_OK");
  // What grows with what a peer sends, held by a client beside them.
  const std::shared_ptr<Account> grower = Account::forClient("client 7 (grower)", 7);
  Charge growing;
  ASSERT_EQ(grower->take({kHeld, 0}, "a buffer", &growing), S_OK);

  const std::optional<HeapReading> start = HeapGauge::readNow();
  ASSERT_TRUE(start) << "the heap's count cannot be read";
  const std::int64_t past =
      std::max<std::int64_t>(start->start + kTotal + HeapGauge::kOwnBytes - start->inUse, 0) + 4 * 1024 * 1024;
  EXPECT_EQ(hresultName(invoke(heavy, clients->firstObject, kKeepUncharged, static_cast<LONG>(past))->hr), "S_OK");
  ASSERT_LT(ledgerTotal().bytes, kTotal / 2) << "the estimates themselves do not fit";
  ASSERT_GT(HeapGauge::readNow()->fromStart(), kTotal + HeapGauge::kOwnBytes);

  EXPECT_EQ(hresultName(invoke(other, clients->secondObject, kCharge, kThing)->hr), "S_OK")
      << "a client that holds little is refused for what others hold";
  const std::optional<WireMessage> refused = invoke(heavy, clients->firstObject, kCharge, kThing);
  ASSERT_TRUE(refused);
  EXPECT_EQ(hresultName(refused->excep.scode), "E_OUTOFMEMORY");
  const std::string why = win::utf16ToUtf8(refused->excep.description);
  EXPECT_NE(why.find("its heap holds"), std::string::npos) << why;
  EXPECT_NE(why.find("(ComServerBytes)"), std::string::npos) << why;
  EXPECT_NE(why.find("among the most of its clients"), std::string::npos) << why;
  EXPECT_EQ(log.count(test::kWarn, "(ComServerBytes)"), 1);
  EXPECT_NE(growing.resize({kHeld + kThing, 0}, "a buffer grown").find("its heap holds"), std::string::npos)
      << "what holds much grew past the heap's total";
  EXPECT_EQ(growing.cost().bytes, kHeld);
  EXPECT_EQ(growing.resize({kHeld / 2, 0}, "a buffer emptied"), "") << "less is always given back";

  clients->firstEnd->close();
  ASSERT_TRUE(win::WaitServing([] { return HeapGauge::readNow()->fromStart() < kTotal; }, kLongWait))
      << "what the client that went kept is still in the heap";
  EXPECT_EQ(hresultName(invoke(other, clients->secondObject, kCharge, kThing)->hr), "S_OK");
  EXPECT_EQ(growing.resize({kHeld, 0}, "a buffer grown again"), "");
  EXPECT_FALSE(log.contains(test::kWarn, "com: dropped"));
}

// What clients hold of frames they have begun is charged as it arrives, so
// that their sum stays within the server's total however many pause there:
// the connection whose frame would pass it stops reading, says so once, and
// reads the rest once the others' frames came whole and went; nobody is
// dropped and every client is answered.
TEST(RemotingConnectionPair, PartialFramesOfManyClientsTogetherStayWithinTheServersTotal) {
  constexpr int kClients = 4;
  // A frame under 512 KiB, which its buffer holds at 512 KiB.
  constexpr std::size_t kUnits = 240 * 1000;
  constexpr std::int64_t kBuffer = 512 * 1024, kEach = 16 * 1024;  // a connection and its small frames
  const std::int64_t before = ledgerTotal().bytes;
  // All but one buffer whole; the last only halfway.
  const std::int64_t most = before + kClients * kEach + (kClients - 1) * kBuffer + kBuffer / 2;
  ScopedSetting bound("ZUR_COM_SERVER_BYTES", std::to_string(most));
  ScopedSetting noReserve("ZUR_COM_RESERVE_BYTES", "0");
  test::LogCapture log;
  ModuleLock module;
  std::optional<Peer> peers[kClients];
  std::shared_ptr<Connection> ends[kClients];
  std::uint64_t objects[kClients];
  std::string lastBytes[kClients];
  std::size_t sent = 0;
  for (int k = 0; k < kClients; ++k) {
    ends[k] = startServerEnd(module, peers[k]);
    objects[k] = peers[k]->create(1);
  }
  for (int k = 0; k < kClients; ++k) {
    auto [most, last] = Peer::callInTwo(2, objects[k], kNumber, kUnits);
    ASSERT_LT(most.size() + 1, static_cast<std::size_t>(kBuffer));
    lastBytes[k] = last;
    sent = most.size();
    peers[k]->writeAside(std::move(most));
  }
  // The server read all that was sent of every frame but one.
  const auto readWhole = [&] {
    return std::count_if(std::begin(ends), std::end(ends), [&](const auto& e) { return e->heldBytes() == sent; });
  };
  ASSERT_TRUE(win::WaitServing(
      [&] { return readWhole() == kClients - 1 && log.contains(test::kWarn, "com: stopped reading"); }, kLongWait))
      << readWhole() << " frames read";
  EXPECT_EQ(log.count(test::kWarn, "com: stopped reading"), 1);
  EXPECT_TRUE(log.contains(test::kWarn, "it has 0 whole frames and "));
  EXPECT_TRUE(log.contains(test::kWarn, "(ComServerBytes). Its calls wait until there is room; it is not dropped."));
  EXPECT_LE(ledgerTotal().bytes, most);
  // The frames read whole are answered; their buffers go, and the last
  // frame is read in their room.
  const int waits = static_cast<int>(
      std::find_if(std::begin(ends), std::end(ends), [&](const auto& e) { return e->heldBytes() != sent; }) -
      std::begin(ends));
  for (int k = 0; k < kClients; ++k) {
    if (k == waits) continue;
    peers[k]->writeBytes(lastBytes[k]);
    const std::optional<WireMessage> answer = peers[k]->read();
    ASSERT_TRUE(answer) << "client " << k << " was not answered";
    EXPECT_EQ(answer->result.i4, 7);
  }
  ASSERT_TRUE(win::WaitServing([&] { return ends[waits]->heldBytes() == sent; }, kLongWait))
      << "the last frame was not read";
  peers[waits]->writeBytes(lastBytes[waits]);
  const std::optional<WireMessage> answer = peers[waits]->read();
  ASSERT_TRUE(answer) << "the client that waited was not answered";
  EXPECT_EQ(answer->result.i4, 7);
  EXPECT_FALSE(log.contains(test::kWarn, "com: dropped"));
  EXPECT_LE(ledgerTotal().bytes, most);
  for (auto& e : ends) e->close();
  for (auto& p : peers) p.reset();
  EXPECT_EQ(ledgerTotal().bytes, before) << "what the frames held outlived their clients";
}

// A frame there is no room for in its client's account (which the
// connections of one process share) or in the server's total waits in its
// socket: the connection stops reading and says so once, naming the
// setting, and reads it once the process's other connection let go of what
// it held. Nobody is dropped, and the frame's call is answered.
TEST(RemotingConnectionPair, AFrameThereIsNoRoomForWaitsUntilThereIsAndNobodyIsDropped) {
  constexpr std::int64_t kMost = 1024 * 1024, kLeft = 64 * 1024;
  const struct {
    const char* variable;
    const char* setting;
  } cases[] = {{"ZUR_COM_ACCOUNT_BYTES", "ComAccountBytes"}, {"ZUR_COM_SERVER_BYTES", "ComServerBytes"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    const std::int64_t before = ledgerTotal().bytes;
    const bool account = std::string(c.setting) == "ComAccountBytes";
    ScopedSetting bound(c.variable, std::to_string(account ? kMost : before + kMost));
    ScopedSetting noReserve("ZUR_COM_RESERVE_BYTES", "0");
    test::LogCapture log;
    ModuleLock module;
    std::optional<Peer> holder, sender;
    std::shared_ptr<Connection> holderEnd = startServerEnd(module, holder), senderEnd = startServerEnd(module, sender);
    const std::uint64_t held = holder->create(1), called = sender->create(1);
    // The holder takes all but a little.
    const std::int64_t connections = ledgerTotal().bytes - before;
    ASSERT_EQ(hresultName(chargeOn(*holder, held, 2, static_cast<LONG>(kMost - connections - kLeft))->hr), "S_OK");
    // A call of 256 KiB.
    auto [most, last] = Peer::callInTwo(2, called, kNumber, 128 * 1024);
    sender->writeAside(most + last);
    ASSERT_TRUE(win::WaitServing([&] { return log.contains(test::kWarn, "com: stopped reading"); }, kLongWait));
    EXPECT_TRUE(log.contains(test::kWarn, "com: stopped reading the client " + std::to_string(::getpid())));
    EXPECT_TRUE(log.contains(test::kWarn, " for now: it has 0 whole frames and "));
    EXPECT_TRUE(log.contains(test::kWarn, std::string("(") + c.setting + ")"));
    EXPECT_TRUE(senderEnd->isOpen());

    holder->write({Peer::release(held)});
    const std::optional<WireMessage> answer = sender->read();
    ASSERT_TRUE(answer) << "the call that waited was not answered";
    EXPECT_EQ(answer->result.i4, 7);
    EXPECT_EQ(log.count(test::kWarn, "com: stopped reading"), 1);
    EXPECT_FALSE(log.contains(test::kWarn, "com: dropped"));
    EXPECT_TRUE(holderEnd->isOpen() && senderEnd->isOpen());
    holderEnd->close();
    senderEnd->close();
  }
}

// A client near its account pipelines many calls that each would have the
// server keep a little: its read-ahead cannot grow, so it is read into
// what it holds, and the calls past the account are refused with a
// sentence; it is not dropped, and once it lets go of what it held its next
// call is served.
TEST(RemotingConnectionPair, AClientPipeliningPastItsAccountIsRefusedCallsAndNotDropped) {
  constexpr LONG kLittle = 1024;
  constexpr std::uint32_t kCalls = 600;
  constexpr std::int64_t kAccount = 256 * 1024, kLeft = 8 * 1024;
  ScopedSetting bound("ZUR_COM_ACCOUNT_BYTES", std::to_string(kAccount));
  test::LogCapture log;
  ModuleLock module;
  std::optional<Peer> page;
  std::shared_ptr<Connection> end = startServerEnd(module, page);
  const std::uint64_t holder = page->create(1), caller = page->create(2);
  ASSERT_EQ(hresultName(chargeOn(*page, holder, 3, static_cast<LONG>(kAccount - end->account()->held().bytes - kLeft))
                            ->hr),
            "S_OK");
  // Far more than the read-ahead the page holds, in one write.
  std::vector<WireMessage> calls;
  for (std::uint32_t call = 4; call < 4 + kCalls; ++call) {
    WireMessage m = Peer::invoke(call, caller, kCharge);
    m.args.push_back(WireValue{});
    m.args.back().vt = VT_I4;
    m.args.back().i4 = kLittle;
    calls.push_back(m);
  }
  std::string frames;
  for (const WireMessage& m : calls) encodeMessage(m, frames);
  ASSERT_GT(frames.size(), 4 * FrameReader::kFirstCapacity);
  page->writeAside(frames);
  std::size_t taken = 0, refused = 0;
  for (std::uint32_t call = 4; call < 4 + kCalls; ++call) {
    const std::optional<WireMessage> answer = page->read();
    ASSERT_TRUE(answer) << "call " << call << " was not answered";
    ASSERT_EQ(answer->callId, call);
    if (answer->hr == S_OK) {
      ++taken;
      continue;
    }
    ++refused;
    EXPECT_EQ(hresultName(answer->excep.scode), "E_OUTOFMEMORY");
    EXPECT_NE(win::utf16ToUtf8(answer->excep.description).find("(ComAccountBytes)."), std::string::npos)
        << win::utf16ToUtf8(answer->excep.description);
  }
  EXPECT_GT(taken, 0u);
  EXPECT_LE(taken * kLittle, static_cast<std::size_t>(kLeft));
  EXPECT_EQ(taken + refused, kCalls);
  EXPECT_TRUE(end->isOpen());
  EXPECT_FALSE(log.contains(test::kWarn, "com: dropped"));
  EXPECT_LE(log.count(test::kWarn, "com: stopped reading"), 1);
  EXPECT_LE(end->account()->held().bytes, kAccount);

  page->write({Peer::release(holder)});
  EXPECT_EQ(hresultName(chargeOn(*page, caller, 4 + kCalls, 64 * 1024)->hr), "S_OK");
  end->close();
}

// What waits for a client to read it is charged to that client as its
// buffer grows, and given back once the client took it. Past its account
// the answers it is owed still go, charged, and its further calls wait
// until it read them: it is not dropped, every call is answered in order,
// and once it read all its next call is served.
TEST(RemotingConnectionPair, OutputAClientLeavesUnreadIsChargedToItAndPastItsAccountHoldsItsCalls) {
  constexpr std::int64_t kAccount = 256 * 1024;
  ScopedSetting bound("ZUR_COM_ACCOUNT_BYTES", std::to_string(kAccount));
  ScopedSetting noReserve("ZUR_COM_RESERVE_BYTES", "0");
  test::LogCapture log;
  ModuleLock module;
  std::optional<Peer> page;
  std::shared_ptr<Connection> end = startServerEnd(module, page);
  const std::uint64_t object = page->create(1);
  // The connection's own, and the 4 KiB each of its read-ahead and its
  // output hold from the accept on.
  const std::int64_t idle = end->account()->held().bytes;
  const std::int64_t firstBuffers = FrameReader::kFirstCapacity + FrameChannel::kFirstOutputBytes;
  const auto answerBytes = [] {
    WireMessage m;
    m.kind = FrameKind::Reply;
    m.verb = Verb::Invoke;
    m.result.vt = VT_BSTR;
    m.result.text = std::u16string(kLongTextUnits, u'x');
    std::string frame;
    encodeMessage(m, frame);
    return static_cast<std::int64_t>(frame.size());
  }();

  // Within the account: charged as it waits, given back once read.
  constexpr std::uint32_t kFew = 12;
  page->invokeMany(2, 1 + kFew, object, kLongText);
  ASSERT_TRUE(win::WaitServing([&] { return end->heldBytes() > 60000; }, kLongWait));
  EXPECT_GE(end->account()->held().bytes - idle + firstBuffers, static_cast<std::int64_t>(end->heldBytes()))
      << "output waiting is not charged";
  for (std::uint32_t call = 2; call <= 1 + kFew; ++call) {
    const std::optional<WireMessage> answer = page->read();
    ASSERT_TRUE(answer && answer->callId == call) << "call " << call;
    EXPECT_EQ(hresultName(answer->hr), "S_OK");
  }
  EXPECT_TRUE(win::WaitServing([&] { return end->heldBytes() == 0; }, kLongWait));
  EXPECT_LE(end->account()->held().bytes, idle + 256 * 1024) << "at most what a buffer keeps after a burst";

  // Past it.
  constexpr std::uint32_t kFirst = 100, kMany = 100;
  page->invokeMany(kFirst, kFirst + kMany - 1, object, kLongText);
  ASSERT_TRUE(win::WaitServing([&] { return log.contains(test::kWarn, "com: holding the calls of the client"); },
                               kLongWait));
  EXPECT_TRUE(log.contains(test::kWarn, "bytes of output to read, and "));
  EXPECT_TRUE(log.contains(test::kWarn, "(ComAccountBytes)."));
  // What it is charged stays within one answer past its account while it
  // reads.
  std::int64_t most = 0;
  for (std::uint32_t call = kFirst; call < kFirst + kMany; ++call) {
    most = std::max(most, end->account()->held().bytes);
    const std::optional<WireMessage> answer = page->read();
    ASSERT_TRUE(answer) << "call " << call << " was not answered";
    ASSERT_EQ(answer->callId, call);
    EXPECT_EQ(hresultName(answer->hr), "S_OK");
    EXPECT_EQ(answer->result.text.size(), kLongTextUnits);
  }
  EXPECT_LE(most, kAccount + answerBytes);
  EXPECT_FALSE(log.contains(test::kWarn, "com: dropped"));
  ASSERT_TRUE(end->isOpen());
  expectAnswered(*page, object, kFirst + kMany);
  end->close();
  EXPECT_EQ(end->account()->held().bytes, 0) << "charges outlived the connection";
}

// The connections of one process share one account, however many it
// makes: past its limit their calls are refused, saying how many
// connections hold it, and a client of another process is served.
TEST(RemotingConnectionPair, TheConnectionsOfOneProcessShareItsAccountAndAnotherProcessIsServed) {
  constexpr int kConnections = 8;
  constexpr LONG kThing = 256 * 1024;
  ScopedSetting account("ZUR_COM_ACCOUNT_BYTES", std::to_string(1024 * 1024));
  ScopedSetting noReserve("ZUR_COM_RESERVE_BYTES", "0");
  const std::int64_t before = ledgerTotal().bytes;
  // Room for twelve things and the connections: four clients' worth.
  ScopedSetting total("ZUR_COM_SERVER_BYTES", std::to_string(before + 3 * 1024 * 1024 + 256 * 1024));
  test::LogCapture log;
  ModuleLock module;
  ManyClients oneProcess(module, kConnections, Process::Test);
  // Eight connections (about 12 KiB each) and three things fill 1 MiB.
  EXPECT_EQ(oneProcess.keepWhatTheyMay(kThing), 3);
  EXPECT_TRUE(log.contains(test::kWarn, "the calls of this client's 8 connections hold"));
  EXPECT_TRUE(log.contains(test::kWarn, "(ComAccountBytes)"));
  EXPECT_FALSE(log.contains(test::kWarn, "(ComServerBytes)"));

  std::optional<Peer> newcomer;
  std::shared_ptr<Connection> newEnd = startServerEnd(module, newcomer, Process::Another);
  const std::uint64_t object = newcomer->create(1);
  for (std::uint32_t call = 2; call < 5; ++call)
    EXPECT_EQ(hresultName(chargeOn(*newcomer, object, call, kThing)->hr), "S_OK") << "thing " << call - 1;
  EXPECT_FALSE(log.contains(test::kWarn, "com: dropped"));
  newEnd->close();
}

// Clients of many processes that each hold what they may fill the server's
// total but its reserve: a newcomer, holding little, is served from it, up
// to its share; a client that holds much meets the reserve, with a sentence
// naming it.
TEST(RemotingConnectionPair, WhileClientsHoldAllTheyMayANewcomerIsServedFromTheReserve) {
  constexpr int kHogs = 4;
  constexpr LONG kThing = 256 * 1024, kSmall = 96 * 1024;
  constexpr std::int64_t kReserve = 512 * 1024;  // a quarter, 128 KiB, is little
  // A connection and its object's entry, at most.
  constexpr std::int64_t kConnection = 16 * 1024;
  ScopedSetting account("ZUR_COM_ACCOUNT_BYTES", std::to_string(1024 * 1024));
  ScopedSetting reserve("ZUR_COM_RESERVE_BYTES", std::to_string(kReserve));
  const std::int64_t before = ledgerTotal().bytes;
  // Eleven things and a little, beside the connections: without the
  // reserve the clients' things would leave less than the newcomer asks.
  ScopedSetting total("ZUR_COM_SERVER_BYTES",
                      std::to_string(before + (kHogs + 1) * kConnection + 11 * kThing + 64 * 1024));
  test::LogCapture log;
  ModuleLock module;
  ManyClients hogs(module, kHogs, Process::Another);
  std::optional<Peer> newcomer;
  std::shared_ptr<Connection> newEnd = startServerEnd(module, newcomer, Process::Another);
  const std::uint64_t object = newcomer->create(1);
  EXPECT_LE(hogs.keepWhatTheyMay(kThing), 10);
  EXPECT_TRUE(log.contains(test::kWarn, "(ComReserveBytes)"));
  EXPECT_TRUE(log.contains(test::kWarn, "are for clients that hold little, now at most"));

  EXPECT_EQ(hresultName(chargeOn(*newcomer, object, 2, kSmall)->hr), "S_OK") << "the newcomer was not served";
  const std::optional<WireMessage> more = chargeOn(*newcomer, object, 3, kSmall);
  EXPECT_EQ(hresultName(more->excep.scode), "E_OUTOFMEMORY") << "a newcomer took more than its share";
  EXPECT_EQ(win::utf16ToUtf8(more->excep.description).find("capacity"), std::string::npos)
      << "one past its share is told the server is full";
  EXPECT_FALSE(log.contains(test::kWarn, "com: dropped"));
  newEnd->close();
}

// Many processes that each hold little take the reserve a little at a
// time: each is served, and each leaves more of it for the next, so a
// newcomer after them all is still served.
TEST(RemotingConnectionPair, ManyProcessesTakingALittleEachLeaveSomeOfTheReserveForTheNext) {
  constexpr int kHogs = 4, kLittleOnes = 8;
  constexpr LONG kThing = 256 * 1024, kLittle = 16 * 1024;
  constexpr std::int64_t kReserve = 512 * 1024;
  constexpr std::int64_t kConnection = 16 * 1024;
  ScopedSetting account("ZUR_COM_ACCOUNT_BYTES", std::to_string(1024 * 1024));
  ScopedSetting reserve("ZUR_COM_RESERVE_BYTES", std::to_string(kReserve));
  const std::int64_t before = ledgerTotal().bytes;
  // The connections are charged as they come, whatever the limits: room
  // for all of them beside the hogs' things, so that only what the little
  // ones keep meets the reserve.
  ScopedSetting total("ZUR_COM_SERVER_BYTES", std::to_string(before + (kHogs + kLittleOnes + 1) * kConnection +
                                                              11 * kThing + 64 * 1024));
  test::LogCapture log;
  ModuleLock module;
  ManyClients hogs(module, kHogs, Process::Another);
  ManyClients littleOnes(module, kLittleOnes, Process::Another);
  std::optional<Peer> newcomer;
  std::shared_ptr<Connection> newEnd = startServerEnd(module, newcomer, Process::Another);
  const std::uint64_t object = newcomer->create(1);
  hogs.keepWhatTheyMay(kThing);
  ASSERT_TRUE(log.contains(test::kWarn, "(ComReserveBytes)")) << "the hogs never met the reserve";

  std::vector<int> each;
  littleOnes.keepWhatTheyMay(kLittle, &each);
  for (int k = 0; k < kLittleOnes; ++k) EXPECT_GE(each[k], 1) << "little process " << k << " was not served";
  // Those refused while they held little were refused for what the others
  // hold, and are told so.
  EXPECT_TRUE(log.contains(test::kWarn, "The server is at its capacity: its "));
  EXPECT_EQ(hresultName(chargeOn(*newcomer, object, 2, kLittle)->hr), "S_OK")
      << "the processes before the newcomer took all the reserve";
  EXPECT_FALSE(log.contains(test::kWarn, "com: dropped"));
  newEnd->close();
}

// "The server is at its capacity" tells a client refused for what the
// others hold. A client that holds few bytes but the descriptors the
// clients may have (its connections, its controls' sockets) is refused
// for what it holds itself, even when it is the server's only client, and
// is not told that the others fill the server.
TEST(RemotingConnectionPair, AClientRefusedForTheDescriptorsItHoldsItselfIsNotToldTheServerIsAtItsCapacity) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > (rlim_t{1} << 30)) GTEST_SKIP() << "no descriptor limit";
  // The clients may hold about 100 descriptors, whatever the process has.
  std::int64_t open = 0;
  for (int fd = 0; fd < static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 16)); ++fd)
    if (::fcntl(fd, F_GETFD) != -1) ++open;
  ScopedSetting reserve("ZUR_COM_DESCRIPTOR_RESERVE",
                        std::to_string(static_cast<std::int64_t>(limit.rlim_cur) - open - 100));
  test::LogCapture log;
  const std::shared_ptr<Account> only = Account::forClient("client 1 (page)", 4242);
  std::vector<Charge> held;
  for (int socket = 0; socket < 200; ++socket) {
    Charge one;
    if (FAILED(only->take(Cost{1024, 1}, "a control", &one))) break;
    held.push_back(std::move(one));
  }
  ASSERT_LT(held.size(), 200u) << "the descriptors were not bounded";
  ASSERT_TRUE(log.contains(test::kWarn, "more; the server's clients hold"));
  EXPECT_FALSE(log.contains(test::kWarn, "The server is at its capacity"))
      << "the only client, refused for the descriptors it holds, was told the others fill the server";
}

// Clients that each leave the server's call back to them unanswered nest
// those waits on the server's one thread, however few each leaves: past the
// thread's bound a new call out fails at once, with a sentence and a WARN
// naming the client and the setting, and nobody is dropped. Another client
// is answered while the calls wait, and once they are answered every client
// gets its own answer.
TEST(RemotingConnectionPair, CallsOutThatManyClientsLeaveWaitingNestOnTheThreadOnlyToItsBound) {
  constexpr int kBound = 3, kClients = 5;
  ScopedSetting bound("ZUR_COM_THREAD_CALLS_WAITING", std::to_string(kBound));
  ScopedSetting timeLimit("ZUR_COM_CALL_TIMEOUT_MS", "30000");
  test::LogCapture log;
  ModuleLock module;
  std::array<std::optional<Peer>, kClients> peers;
  std::array<std::shared_ptr<Connection>, kClients> ends;
  std::array<std::uint64_t, kClients> objects{};
  for (int i = 0; i < kClients; ++i) {
    ends[i] = startServerEnd(module, peers[i]);
    objects[i] = peers[i]->create(1);
  }
  std::optional<Peer> other;
  std::shared_ptr<Connection> otherEnd = startServerEnd(module, other);
  const std::uint64_t otherObject = other->create(1);

  // The clients play on their own thread; the server is served on this one,
  // where its waits nest.
  std::array<std::optional<WireMessage>, kClients> first, last;
  std::optional<WireMessage> otherAnswer;
  std::atomic<bool> done{false};
  std::thread clients([&] {
    for (int i = 0; i < kClients; ++i) {
      WireMessage m = Peer::invoke(2, objects[i], kCallBack);
      m.args.resize(1);
      m.args[0].vt = VT_DISPATCH;
      m.args[0].object = {ObjRef::Owner::Sender, 70, kCapDispatch};
      peers[i]->write({m});
    }
    // The server's call back to each, or the answer to its call.
    for (int i = 0; i < kClients; ++i) first[i] = peers[i]->read();
    other->write({Peer::invoke(2, otherObject, kNumber)});
    otherAnswer = other->read();
    // Every wait is answered before any returns: the first waits under the
    // last.
    for (int i = 0; i < kClients; ++i)
      if (first[i] && first[i]->kind == FrameKind::Request) peers[i]->write({replyTo(*first[i])});
    for (int i = 0; i < kClients; ++i)
      if (first[i] && first[i]->kind == FrameKind::Request) last[i] = peers[i]->read();
    done = true;
  });
  EXPECT_TRUE(win::WaitServing([&] { return done.load(); }, 2 * kLongWait));
  clients.join();

  int refused = 0;
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE("client " + std::to_string(i));
    ASSERT_TRUE(first[i]) << "the client heard nothing";
    if (first[i]->kind == FrameKind::Request) {
      ASSERT_TRUE(last[i]) << "the client's call was never answered";
      EXPECT_EQ(hresultName(last[i]->hr), "S_OK");
      continue;
    }
    ++refused;
    EXPECT_EQ(hresultName(first[i]->hr), "RPC_E_CALL_REJECTED");
    EXPECT_NE(win::utf16ToUtf8(first[i]->excep.description).find("(ComThreadCallsWaiting)"), std::string::npos)
        << win::utf16ToUtf8(first[i]->excep.description);
  }
  EXPECT_EQ(refused, kClients - kBound) << "calls out nested past the thread's bound";
  EXPECT_EQ(log.count(test::kWarn, "(ComThreadCallsWaiting)"), kClients - kBound);
  EXPECT_TRUE(log.contains(test::kWarn, "a call to the client " + std::to_string(::getpid())));
  ASSERT_TRUE(otherAnswer) << "another client was not answered while the calls waited";
  EXPECT_EQ(otherAnswer->result.i4, 7);
  EXPECT_FALSE(log.contains(test::kWarn, "com: dropped"));
  for (auto& end : ends) {
    EXPECT_TRUE(end->isOpen());
    end->close();
  }
  otherEnd->close();
}

// A refusal of a request of the class object says why, as one of an
// object's method does: the reply carries the sentence, and the calling
// side makes it the caller's error information.
TEST(RemotingConnectionPair, ARefusedCreateInstanceOrLockServerCarriesItsReason) {
  const struct {
    const char* name;
    const char* variable;
    const char* value;
    const char* setting;  // the one the sentence names
    Verb verb;
  } cases[] = {
      // The connection's own charge and its first read buffer fill the
      // account.
      {"a lock past the client's account", "ZUR_COM_ACCOUNT_BYTES", "12288", "ComAccountBytes", Verb::LockServer},
      {"a lock past the client's locks", "ZUR_COM_SERVER_LOCKS", "1", "ComServerLocks", Verb::LockServer},
      {"an object past the server's objects", "ZUR_COM_SERVER_OBJECTS", "1", "ComServerObjects",
       Verb::CreateInstance},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSetting bound(c.variable, c.value);
    ModuleLock module;
    std::optional<Peer> peer;
    std::shared_ptr<Connection> end = startServerEnd(module, peer);
    std::optional<WireMessage> reply;
    for (std::uint32_t call = 1; call <= 2 && !(reply && FAILED(reply->hr)); ++call) {
      WireMessage m = c.verb == Verb::LockServer ? Peer::request(Verb::LockServer, call) : Peer::createRequest(call);
      m.lock = true;
      peer->write({m});
      reply = peer->read();
      ASSERT_TRUE(reply) << "the request was not answered";
    }
    EXPECT_EQ(hresultName(reply->hr), "E_OUTOFMEMORY");
    EXPECT_TRUE(reply->excep.present);
    EXPECT_NE(win::utf16ToUtf8(reply->excep.description).find(std::string("(") + c.setting + ")"), std::string::npos)
        << win::utf16ToUtf8(reply->excep.description);
    end->close();
  }
}

TEST_F(RemotingConnection, TheReasonARefusalCarriesIsTheCallersErrorInformation) {
  Peer& peer = startClient();
  const std::u16string why = u"The server is full (ComAccountBytes).";
  for (const Verb verb : {Verb::LockServer, Verb::CreateInstance}) {
    SCOPED_TRACE(verbName(verb));
    WireMessage refusal = replyTo(Peer::request(verb, verb == Verb::LockServer ? 1 : 2), E_OUTOFMEMORY);
    refusal.excep = {true, E_OUTOFMEMORY, u"com", why, {}, 0};
    // Read only while the call waits: its id is the connection's next.
    peer.write({refusal});
    ComPtr<IDispatch> object;
    const HRESULT hr = verb == Verb::LockServer
                           ? end_->call<verbs::LockServer>(0, true)
                           : end_->call<verbs::CreateInstance>(0, kPeerClass, IDispatch::kIid, object.putVoid());
    EXPECT_EQ(hresultName(hr), "E_OUTOFMEMORY");
    ErrorInfo info;
    ASSERT_EQ(GetErrorInfo(&info), S_OK) << "the reason was lost";
    EXPECT_EQ(win::utf16ToUtf8(info.description), win::utf16ToUtf8(why));
  }
}

// An object that says what it holds, as an event object a page filled.
class Filled final : public ComObject<IDispatch, IHeldBytes> {
 public:
  explicit Filled(std::size_t bytes) : bytes_(bytes) {}
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  std::size_t heldBytes() const override { return bytes_; }

 private:
  const std::size_t bytes_;
};

// What the server lends a client costs it for as long as the client holds
// it: a client that keeps every object its events bring meets its account
// or the server's total, the event that would pass it is lost with one WARN
// naming the setting and nobody is dropped; another client gets its events
// while there is room. What the objects cost goes back as the client lets
// them go, and when it goes.
TEST(RemotingConnectionPair, ObjectsLentToAClientAreChargedToItWhileItHoldsThem) {
  constexpr std::size_t kFilled = 300 * 1024;
  const struct {
    const char* variable;
    const char* setting;
    bool roomForTheOther;
  } cases[] = {{"ZUR_COM_ACCOUNT_BYTES", "ComAccountBytes", true}, {"ZUR_COM_SERVER_BYTES", "ComServerBytes", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    // Three such objects fit beside the two clients' connections, not four.
    ScopedSetting bound(c.variable, std::to_string(1024 * 1024));
    ScopedSetting noReserve("ZUR_COM_RESERVE_BYTES", "0");
    test::LogCapture log;
    const std::int64_t before = ledgerTotal().bytes;
    std::optional<TwoClients> clients;
    clients.emplace();
    Peer &hoarder = *clients->first, &other = *clients->second;
    Account& account = *clients->firstEnd->account();
    std::vector<ComPtr<IDispatch>> events;
    const auto event = [&] { return events.emplace_back(makeObject<IDispatch, Filled>(kFilled)).get(); };

    std::vector<std::uint64_t> kept;
    const std::int64_t empty = account.held().bytes;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(hresultName(callWith(*clients->firstEnd, event())), "S_OK") << "event " << i;
      kept.push_back(keepWhatACallGives(hoarder));
    }
    EXPECT_GE(account.held().bytes, empty + 3 * static_cast<std::int64_t>(kFilled));
    EXPECT_EQ(hresultName(callWith(*clients->firstEnd, event())), "E_OUTOFMEMORY");
    EXPECT_EQ(log.count(test::kWarn, std::string("(") + c.setting + ")"), 1);
    EXPECT_TRUE(log.contains(test::kWarn, "client " + std::to_string(::getpid())));
    expectAnswered(hoarder, clients->firstObject, 2);
    EXPECT_EQ(hresultName(callWith(*clients->secondEnd, event())), c.roomForTheOther ? "S_OK" : "E_OUTOFMEMORY");
    if (c.roomForTheOther) keepWhatACallGives(other);

    // The client lets one go: the next event goes.
    const std::int64_t holding = account.held().bytes;
    hoarder.write({Peer::release(kept[0])});
    ASSERT_TRUE(win::WaitServing([&] { return clients->firstEnd->exportCount() == 3; }, kLongWait));
    EXPECT_LE(account.held().bytes, holding - static_cast<std::int64_t>(kFilled));
    ASSERT_EQ(hresultName(callWith(*clients->firstEnd, event())), "S_OK");
    keepWhatACallGives(hoarder);

    // It goes: the other client has the room.
    clients->firstEnd->close();
    EXPECT_EQ(hresultName(callWith(*clients->secondEnd, event())), "S_OK");
    keepWhatACallGives(other);
    EXPECT_FALSE(log.contains(test::kWarn, "com: dropped"));
    clients.reset();
    events.clear();
    EXPECT_EQ(ledgerTotal().bytes, before) << "lent objects outlived their clients' charges";
  }
}

// An object advised as its own sink keeps itself alive; once the client
// that made it goes, the sink leaves and the object goes, so the server
// can end.
TEST(RemotingConnectionPair, AnObjectAdvisedAsItsOwnSinkGoesWithTheClientThatMadeIt) {
  ModuleLock module;
  std::optional<Peer> page;
  std::shared_ptr<Connection> end = startServerEnd<Advisable>(module, page);
  const std::uint64_t object = page->create(1);
  WireMessage advise = Peer::request(Verb::Advise, 2, object);
  advise.iid = kAdvisableEvents;
  advise.object.owner = ObjRef::Owner::Receiver;
  advise.object.id = object;
  page->write({advise});
  const std::optional<WireMessage> advised = page->read();
  ASSERT_TRUE(advised);
  ASSERT_EQ(hresultName(advised->hr), "S_OK");
  page.reset();
  EXPECT_TRUE(win::WaitServing([&] { return !end->isOpen(); }, kLongWait)) << "the client's end did not end";
  EXPECT_TRUE(win::WaitServing([&] { return module.count() == 0; }, kLongWait))
      << "the object outlived its client: " << module.count();
}

// A link of what a client can make the server keep: an object holding the
// next in a property, which, as an event object a page filled, lets go of
// it when the client that put it there goes.
std::atomic<int> gChained{0};
class Chained final : public PlainDispatch {
 public:
  Chained(IDispatch* next, Account& putBy) {
    ++gChained;
    hold(next, putBy);
  }
  ~Chained() override { --gChained; }
  void hold(IDispatch* next, Account& putBy) {
    next_ = Variant(next);
    whenClientGoes_ = putBy.onClientGone([this] { Variant next = std::move(next_); });
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  Variant next_;
  Account::Closing whenClientGoes_;
};

// A chain as long as a client may build lent to it, and a ring it closed
// of one: when the client goes, its connection's end lets go of the head
// and its account of the ring, and either goes whole on the small stack of
// a server's thread.
TEST(RemotingConnectionPair, AChainOfObjectsAClientBuiltGoesWholeWhenItGoesOnAServersStack) {
  constexpr int kLinks = 100'000;
  for (const bool ring : {false, true}) {
    SCOPED_TRACE(ring ? "a ring" : "a chain");
    int left = -1;
    test::runOnSmallStack([&] {
      ModuleLock module;
      std::optional<Peer> page;
      std::shared_ptr<Connection> end = startServerEnd(module, page);
      Account& account = *end->account();
      ComPtr<Chained> last(new Chained(nullptr, account));
      ComPtr<Chained> head = last;
      for (int i = 1; i < kLinks; ++i) head = ComPtr<Chained>(new Chained(head.get(), account));
      if (ring) last->hold(head.get(), account);
      last.reset();
      ASSERT_EQ(hresultName(callWith(*end, head.get())), "S_OK");
      keepWhatACallGives(*page);
      head.reset();
      ASSERT_EQ(gChained, kLinks);
      page.reset();
      ASSERT_TRUE(win::WaitServing([&] { return !end->isOpen(); }, kLongWait)) << "the client's end did not end";
      left = gChained;
    });
    EXPECT_EQ(left, 0) << "links outlived their client";
  }
}

}  // namespace
}  // namespace ks::com::remoting
