// One connection between a client and a local server over a Unix socket.
// Both ends call: the client calls the server's objects, the server calls
// the client's (event sinks, the page). The connection keeps the objects
// each side lent the other (`ObjectTable`), turns values into their wire
// form (`Marshal`), moves frames over its socket (`FrameChannel`) and
// serves the peer's requests through the verb table (`VerbTable.h`). When
// the connection ends, every reference the peer held is released.
//
// A call waits for its answer the way a single-threaded apartment does: it
// serves the peer's own calls back at once and, once the peer has been
// quiet for a moment (or busy for a second without answering), the whole
// thread (every other connection, the thread's messages and timers), so
// one peer that does not answer stalls no other, and work taken up
// meanwhile cannot hold a peer's quick answer. Work served so nests in the
// call, though, and its own calls hold it: a server's calls to its clients
// (events, a page's functions) do not wait at all (`callLater`), their
// answers taken up when they come. The thread serves its connections in
// turns of a few frames each. However many peers each leave a call
// waiting, the thread's stack holds a bounded count of waits: past
// ComThreadCallsWaiting a new call fails at once and nobody is dropped.
//
// What a peer can make one connection hold, and a server's connections
// together, is bounded: ServerBounds.h holds the bounds and the choices made
// at them (which loan counts, what a refusal costs, who goes at the
// descriptor limit, when memory goes back). A peer past a bound that costs
// its connection (a call unanswered for the time limit, too many calls to
// it waiting, asking for too many objects, a partial frame too old, output
// it leaves unread, silence while it holds nothing) is dropped with a WARN
// naming it and what went with it.
//
// A connection belongs to the thread that opened it: its socket is watched
// by that thread's loop, incoming calls run there, and outgoing calls must
// be made there (RPC_E_WRONG_THREAD otherwise). Proxies may be released from
// any thread. Locks: `mutex_` guards the state and the waiting calls; the
// object table and the channel have their own. No lock is held while object
// code runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/com/ClassFactory.h"
#include "platform/com/Ledger.h"
#include "platform/com/remoting/FrameChannel.h"
#include "platform/com/remoting/Marshal.h"
#include "platform/com/remoting/ObjectTable.h"
#include "platform/com/remoting/ServerBounds.h"
#include "platform/com/remoting/Wire.h"
#include "platform/msg/Msg.h"

namespace ks::com::remoting {

class RemoteObject;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  enum class Side { Client, Server };

  // Takes the connected socket and watches it on the calling thread. A
  // server side has the class object its clients create instances from.
  // Null, with errno set and the socket closed, when the connection's
  // timer and watches cannot be made (the process is out of descriptors).
  static std::shared_ptr<Connection> start(int fd, Side side, const CLSID& clsid, ComPtr<IClassFactory> classObject);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool isOpen() const;
  win::DWORD ownerThread() const { return owner_; }
  const CLSID& clsid() const { return clsid_; }
  // Who is at the other end, for log lines: "client 4242 (tavrel-cli)".
  const std::string& peer() const { return peer_; }
  // The account a server's client is charged to; null on a client's side.
  const std::shared_ptr<Account>& account() const { return account_; }
  std::size_t exportCount() const { return objects_.exportCount(); }
  std::size_t importCount() const { return objects_.importCount(); }
  // Bytes held for the peer: read ahead and not yet served, and unsent.
  std::size_t heldBytes() const;

  // Calls verb `V` (see Verbs.h) on the peer's object `target` (0: its
  // class object) and waits for the answer, serving the thread meanwhile.
  // The owner thread only.
  template <typename V, typename... Args>
  HRESULT call(std::uint64_t target, Args&&... args);
  // Calls verb `V` without waiting: `args` (what `V` asks with and answers
  // into) must stay valid until `done` runs, once, from the thread's loop
  // with what `V` answered, or with the failure of a call that went out and
  // was not answered (the peer went, or its time limit passed). A call that
  // cannot go out fails here and `done` is never run. The owner thread only.
  template <typename V, typename... Args>
  HRESULT callLater(std::uint64_t target, std::function<void(HRESULT)> done, Args... args);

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
  // The process is out of descriptors (`why`, the system's reason) and a
  // client waits to connect: ends the server connection of the calling
  // thread that goes at the descriptor limit (ServerBounds.h), with a WARN;
  // its descriptors are free on return. False when none goes.
  static bool dropOldestIdle(const std::string& why);
  // Ends the server connections of the calling thread whose clients hung up
  // and whose ends the thread has not served yet (it was busy accepting);
  // their descriptors are free on return. False when there was none.
  static bool reapClosed();
  // An open client connection of the calling thread to the server of
  // `clsid`, if there is one.
  static std::shared_ptr<Connection> findClient(const CLSID& clsid);

 private:
  friend class Marshal;

  // What takes up the reply of a call that does not wait: the reply, or
  // the call's failure and an empty message.
  using Answered = std::function<void(HRESULT failure, WireMessage& reply)>;
  struct Waiting {
    Verb verb;
    std::int64_t deadlineNs;
    std::optional<WireMessage> reply;
    HRESULT failure = S_OK;
    // Set for a call that does not wait; empty for one that does.
    Answered answered;
  };

  Connection(int fd, Side side, const CLSID& clsid, ComPtr<IClassFactory> classObject);

  bool onOwnerThread() const;
  // Makes the request of a call of verb `V`; what it lends goes with the
  // call.
  template <typename V, typename... Args>
  HRESULT ask(WireMessage& request, std::uint64_t target, Args&... args);
  // A request that could not be made: what it lent goes back, and `hr`.
  HRESULT notAsked(const WireMessage& request, HRESULT hr);
  // `bound` refused an object lent or taken for `loan` (Marshal): said, or
  // the peer dropped once the turn's replies are out.
  void objectRefused(ObjectBound bound, ObjectTable::Loan loan);
  // Lets go of `count` references to the peer's object `id`.
  void sendRelease(std::uint64_t id, std::uint32_t count);
  // Sends the request and waits for its reply.
  HRESULT roundTrip(WireMessage& request, WireMessage& reply);
  // Sends the request; `answered` takes up its reply (see callLater).
  HRESULT sendLater(WireMessage& request, Answered answered);
  // A new call id with its entry, or 0 when the connection has ended or
  // (for a call that waits) too many wait already.
  std::uint32_t enter(Waiting waiting);
  // Runs the answer of a call that did not wait, outside every lock.
  void runAnswered(Waiting& done, HRESULT failure, WireMessage& reply);
  // Serves this connection alone until `answered`, the peer has been quiet
  // for a while, or the time the rest of the thread may wait has passed.
  void waitWhilePeerActive(const std::function<bool()>& answered);
  // Queues one message; RPC_E_INVALID_DATAPACKET when its frame is longer
  // than the wire allows. With `refused`, a message the client's account
  // has no room for is refused (E_OUTOFMEMORY, why in `*refused`, and a
  // WARN); without, it is owed and goes whatever the account holds.
  HRESULT send(const WireMessage& m, std::string* refused = nullptr);
  void onSocket(std::uint32_t events);
  void onTimer(bool deadline);
  // After the channel's I/O: serves the frames, judges the deadlines.
  void serve();
  // One turn of the connection: a few of the peer's frames, their replies
  // in one write; the rest after the thread's other work had its turn.
  void handleFrames();
  // False when the frame loop must stop (a reply came, or the end).
  bool handleFrame(std::vector<std::uint8_t>& body);
  void handleRequest(WireMessage& m);
  void sendReply(WireMessage& reply);
  void handleRelease(std::uint64_t id, std::uint32_t count);
  // The earliest deadline of a waiting call; drops the peer when one passed.
  std::int64_t checkCalls();
  // checkCalls, checkSilent, and the end of the hold of a connection not
  // yet heard.
  std::int64_t nextDeadline();
  // What a server's peer holds and has under way, as the bounds' choices
  // see it; with `lookInSocket`, bytes still in the socket count as a call
  // (they may be a whole request the thread has not read yet). Part of a
  // frame is no call yet: until it is whole nothing has been asked, and a
  // peer may take ComPartialFrameMs over it, long enough to keep a waiting
  // client out at the descriptor limit.
  ServerSideState state(bool lookInSocket);
  // A server's connection whose peer holds nothing of it and has sent
  // nothing for ActivationTimeoutMs is dropped: at the descriptor limit,
  // such connections would keep new clients out for ever. The deadline of
  // that, or 0 while the peer holds something. A peer with part of a frame
  // in has sent something: the partial frame's own limit judges it.
  std::int64_t checkSilent();
  void releaseFirstCallHold();
  // Drops the peer: logs why (WARN for a limit or bad input, INFO when it
  // went) and ends the connection.
  void drop(FrameChannel::End why, const std::string& reason);
  // The unsent output of the server's connections together passed its
  // bound: shuts down the server connection that goes for it (perhaps this
  // one). Any thread.
  void dropMostUnread();
  void endClosed();
  void closeIfIdle();

  const Side side_;
  const CLSID clsid_;
  const win::DWORD owner_;
  // The peer's process: a server's clients are charged by process
  // (Ledger.h), however many connections each makes.
  const long process_;
  const std::string peer_;
  const ConnectionLimits limits_;
  ObjectTable objects_;
  Marshal marshal_{objects_, *this};
  FrameChannel channel_;
  ComPtr<IClassFactory> classObject_;
  // What the client's calls make a server keep is charged to its account
  // (Ledger.h), and what they made is closed when the client goes; a
  // client's side has none. The connection's own descriptors count in it
  // from the accept: what the client's calls take must leave room for them.
  const std::shared_ptr<Account> account_;
  Charge ownCharge_;
  // Owner thread.
  int serverLocks_ = 0;
  std::vector<Charge> lockCharges_;  // one a server lock
  // A server's connection holds its server up from the accept until its
  // first request is served, it ends, or ActivationTimeoutMs passes (0:
  // no hold): the client's first call may come later than the server's
  // idle time after it connected, and the server must not end under it.
  std::int64_t firstCallDeadlineNs_ = 0;
  std::int64_t startedNs_ = 0;
  std::int64_t lastHeardNs_ = 0;  // when the peer's last frame was taken, or the connection began
  // The thread's look in which it last had frames served: among the
  // connections of its process, the one that waited longest goes first.
  std::uint64_t lastTurnLook_ = 0;
  // Waits on this connection alone for its peer's answer, nested.
  int waitingAlone_ = 0;
  int requestsUnderWay_ = 0;  // the peer's requests being served, nested in one another's waits
  // Why the peer goes once the turn's replies are out: it asked for more
  // objects than a bound lets it.
  std::string dropAfterTurn_;

  mutable std::mutex mutex_;
  bool open_ = true;
  std::map<std::uint32_t, Waiting> waiting_;
  // Calls that waited and stopped waiting: an exception from work served
  // during the wait left them. Their replies, when they come, are let go;
  // a peer that leaves one unanswered past its time limit is dropped as for
  // any call.
  std::map<std::uint32_t, Waiting> abandoned_;
  std::uint32_t nextCallId_ = 1;
  int holds_ = 0;
};

template <typename V, typename... Args>
HRESULT Connection::ask(WireMessage& request, std::uint64_t target, Args&... args) {
  if (!onOwnerThread()) return RPC_E_WRONG_THREAD;
  request.verb = V::kVerb;
  request.target = target;
  const Marshal::ForACall forACall(marshal_);
  if (const HRESULT hr = V::ask(marshal_, request, args...); FAILED(hr)) return notAsked(request, hr);
  return S_OK;
}

template <typename V, typename... Args>
HRESULT Connection::call(std::uint64_t target, Args&&... args) {
  WireMessage request;
  if (const HRESULT hr = ask<V>(request, target, args...); FAILED(hr)) return hr;
  WireMessage reply;
  if (const HRESULT hr = roundTrip(request, reply); FAILED(hr)) return hr;
  return V::answer(marshal_, reply, args...);
}

template <typename V, typename... Args>
HRESULT Connection::callLater(std::uint64_t target, std::function<void(HRESULT)> done, Args... args) {
  WireMessage request;
  if (const HRESULT hr = ask<V>(request, target, args...); FAILED(hr)) return hr;
  return sendLater(request, [this, done = std::move(done), args...](HRESULT failure, WireMessage& reply) mutable {
    done(FAILED(failure) ? failure : V::answer(marshal_, reply, args...));
  });
}

}  // namespace ks::com::remoting
