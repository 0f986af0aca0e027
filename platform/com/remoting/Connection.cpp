#include "platform/com/remoting/Connection.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <limits>
#include <set>
#include <unordered_map>
#include <vector>

#include "platform/base/LogSource.h"
#include "platform/base/RoundBudget.h"
#include "platform/com/CallingPeer.h"
#include "platform/com/Costs.h"
#include "platform/com/ProcessTable.h"
#include "platform/com/remoting/RemoteObject.h"
#include "platform/com/remoting/RemotingLog.h"
#include "platform/com/remoting/VerbTable.h"
#include "platform/com/remoting/Verbs.h"

// Locking: see the header. Object code (QueryInterface, Invoke, Release of
// an exported object, a proxy's destruction) always runs with no lock held:
// tables are changed under their locks, and what must be released is moved
// out first and dropped after.

namespace ks::com::remoting {
namespace {

// Open connections, so that a connection whose users all let go of it is
// still there to be served until its end is handled on its thread.
struct LiveConnections {
  std::set<std::shared_ptr<Connection>> all;
};

ProcessTable<LiveConnections>::Locked liveConnections() { return ProcessTable<LiveConnections>::lock(); }

// The process at the other end of the socket, as the kernel says it was
// when it connected; 0 when not known.
long peerProcess(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.pid <= 0) return 0;
  return cred.pid;
}

// "client 4242 (tavrel-cli)": the process at the other end of the socket.
std::string describePeer(long process, Connection::Side side) {
  std::string text = side == Connection::Side::Server ? "client" : "server";
  if (process <= 0) return text + " (unknown)";
  text += " " + std::to_string(process);
  std::string name;
  std::ifstream comm("/proc/" + std::to_string(process) + "/comm");
  if (std::getline(comm, name) && !name.empty()) text += " (" + printable(name) + ")";
  return text;
}

// The reply to a request of `callId`, with what it says so far.
WireMessage replyTo(std::uint32_t callId, Verb verb, HRESULT hr = S_OK) {
  WireMessage reply;
  reply.kind = FrameKind::Reply;
  reply.callId = callId;
  reply.verb = verb;
  reply.hr = hr;
  return reply;
}

// How long a called peer may stay quiet before its caller's wait serves
// the rest of the thread. An answer, or the peer's own calls back while it
// works on one, come well within it.
constexpr std::int64_t kQuietPeerNs = 200 * 1000000;
// However busy the called peer keeps its connection, the rest of the thread
// waits no longer than this: a peer that calls back without end and never
// answers would otherwise hold every other client until the call's time
// limit.
constexpr std::int64_t kMostPeerAloneNs = 1000 * 1000000;
// The calls waiting on this thread, whichever connections they went out
// on: each wait serves the thread nested in the one before, on its stack.
thread_local std::size_t tCallsWaitingHere = 0;

// The frames of one connection served before the rest of the thread (every
// other connection) has its turn: a peer that sends calls without a pause
// must not hold the others for as long as it keeps sending. A turn is a
// fraction of a millisecond.
constexpr int kFramesPerTurn = 32;
// And no longer than a round's time (RoundBudget.h), whatever the count:
// calls that each make something costly, or each take a sanitized server
// milliseconds.

// A client is a process: the server connections of one process share one
// turn in each look the thread takes at what is ready. A process that
// connects many times is served no more than one that connects once, and
// another client's call waits for a turn of each process, not of each
// connection.
struct Turn {
  std::uint64_t look = 0;
  int frames = 0;
  win::RoundBudget budget;
  // Within the process, the connection that has waited longest begins the
  // turn: one whose last turn was in a later look than this yields it, so
  // a connection the first in every look's order cannot keep the others
  // of its process from theirs.
  std::uint64_t yieldAfter = std::numeric_limits<std::uint64_t>::max();
  // The earliest last turn of the connections that waited in this look.
  std::uint64_t waitedSince = std::numeric_limits<std::uint64_t>::max();

  // The first frame of a turn is always served.
  bool spent() const {
    return frames >= kFramesPerTurn || (frames > 0 && budget.spent());
  }
};
// Processes long gone leave their turns here until this many are kept.
constexpr std::size_t kTurnsKept = 4096;
// The turn of `process` in the calling thread's current look.
Turn& processTurn(long process) {
  thread_local std::unordered_map<long, Turn> turns;
  const std::uint64_t look = win::DescriptorLooks();
  if (turns.size() > kTurnsKept) std::erase_if(turns, [&](const auto& t) { return t.second.look != look; });
  Turn& turn = turns[process];
  if (turn.look != look) {
    const std::uint64_t waited = turn.waitedSince;
    turn = Turn{look};
    turn.yieldAfter = waited;
  }
  return turn;
}

}  // namespace

std::shared_ptr<Connection> Connection::start(int fd, Side side, const CLSID& clsid,
                                              ComPtr<IClassFactory> classObject) {
  std::shared_ptr<Connection> c(new Connection(fd, side, clsid, std::move(classObject)));
  std::weak_ptr<Connection> weak = c;
  int error = 0;
  if (!c->channel_.start(
          [weak](std::uint32_t events) {
            if (auto self = weak.lock()) self->onSocket(events);
          },
          [weak](bool deadline) {
            if (auto self = weak.lock()) self->onTimer(deadline);
          },
          &error)) {
    c->close();
    errno = error;
    return nullptr;
  }
  liveConnections()->all.insert(c);
  // The hold of a server's connection ends on its timer if no call comes.
  c->channel_.settle(c->nextDeadline());
  return c;
}

Connection::Connection(int fd, Side side, const CLSID& clsid, ComPtr<IClassFactory> classObject)
    : side_(side),
      clsid_(clsid),
      owner_(win::GetCurrentThreadId()),
      process_(peerProcess(fd)),
      peer_(describePeer(process_, side)),
      limits_(ConnectionLimits::read(side == Side::Server)),
      objects_(limits_.objects, side == Side::Server ? &ServerBounds::objects() : nullptr, limits_.serverObjects),
      channel_(fd, limits_.channel, side == Side::Server ? &ServerBounds::unsentBytes() : nullptr),
      classObject_(std::move(classObject)),
      account_(side == Side::Server ? Account::forClient(peer_, process_) : nullptr) {
  if (account_) {
    ownCharge_ = account_->force(cost::kConnection);
    // Whatever its process holds, a client can always send small calls
    // (a release that makes room, a call the ledger refuses with a sentence).
    channel_.chargeReadsTo(account_->force(Cost{static_cast<std::int64_t>(FrameReader::kFirstCapacity), 0}));
    // And be answered: small answers always find room.
    channel_.chargeSendsTo(account_->force(Cost{static_cast<std::int64_t>(FrameChannel::kFirstOutputBytes), 0}));
  }
  startedNs_ = lastHeardNs_ = FrameChannel::nowNs();
  if (side_ == Side::Server && classObject_) {
    classObject_->LockServer(TRUE);
    firstCallDeadlineNs_ = lastHeardNs_ + limits_.silentMs * 1000000;
  }
}

Connection::~Connection() = default;

std::size_t Connection::liveCount() { return liveConnections()->all.size(); }

std::shared_ptr<Connection> Connection::findClient(const CLSID& clsid) {
  const win::DWORD thread = win::GetCurrentThreadId();
  auto l = liveConnections();
  for (const auto& c : l->all)
    if (c->side_ == Side::Client && c->owner_ == thread && c->clsid_ == clsid && c->isOpen()) return c;
  return nullptr;
}

bool Connection::isOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::size_t Connection::heldBytes() const { return channel_.bufferedBytes() + channel_.unsentBytes(); }

bool Connection::onOwnerThread() const { return win::GetCurrentThreadId() == owner_; }

HRESULT Connection::notAsked(const WireMessage& request, HRESULT hr) {
  marshal_.unlend(request);
  return hr;
}

void Connection::objectRefused(ObjectBound bound, ObjectTable::Loan loan) {
  const std::size_t held = bound == ObjectBound::Server ? objects_.sharedCount() : 0;
  if (std::optional<std::string> why = ServerBounds::refused(bound, loan, peer_, limits_, held))
    if (dropAfterTurn_.empty()) dropAfterTurn_ = std::move(*why);
}

// ---- the socket ----

HRESULT Connection::send(const WireMessage& m, std::string* refused) {
  std::string frame;
  encodeMessage(m, frame);
  if (frame.size() - 4 > channel_.limits().frameBytes) return RPC_E_INVALID_DATAPACKET;
  const HRESULT hr = channel_.send(frame, m.kind == FrameKind::Request, refused);
  if (hr == E_OUTOFMEMORY)
    LOG4CPLUS_WARN(remotingLogger(), "com: a call of " << verbName(m.verb) << " to the " << peer_ << " ("
                                                       << frame.size() << " bytes) fails: " << *refused);
  if (side_ == Side::Server && ServerBounds::unsentBytes() > limits_.serverUnsentBytes) dropMostUnread();
  return hr;
}

void Connection::onSocket(std::uint32_t events) {
  auto self = shared_from_this();  // a handler may let the last outside holder go
  if (!isOpen()) return;
  // What the peer's frames make this thread log is the peer's, and spends
  // its share of the log; a request served nested in a wait is its own
  // peer's.
  const win::LogSource source(peer_);
  channel_.service(events);
  serve();
}

void Connection::onTimer(bool deadline) {
  auto self = shared_from_this();
  if (!isOpen()) return;
  const win::LogSource source(peer_);
  channel_.serviceTimer(deadline);
  serve();
}

void Connection::serve() {
  if (const std::string why = channel_.takeStopped(); !why.empty())
    LOG4CPLUS_WARN(remotingLogger(), "com: stopped reading the " << peer_ << " for now: " << why
                                                                 << " Its calls wait until there is room; it is not "
                                                                    "dropped.");
  if (const std::string why = channel_.takeOutputStopped(); !why.empty())
    LOG4CPLUS_WARN(remotingLogger(), "com: holding the calls of the " << peer_ << " for now: " << why
                                                                      << " They are served once it has read what "
                                                                         "it is owed; it is not dropped.");
  handleFrames();
  if (!isOpen()) return;
  const std::int64_t deadline = nextDeadline();
  if (!dropAfterTurn_.empty()) channel_.shutDown(FrameChannel::End::Limit, std::exchange(dropAfterTurn_, {}));
  if (channel_.ended() == FrameChannel::End::None) channel_.settle(deadline);
  // Settling may have found the partial frame too old.
  if (channel_.ended() != FrameChannel::End::None) endClosed();
}

void Connection::handleFrames() {
  std::vector<std::uint8_t> body;
  // The replies of one turn leave in one write.
  channel_.cork();
  // A connection whose process is not known has a turn of its own, and so
  // has one the thread waits on alone for its peer's answer: the answer may
  // be behind the frames the process's turn has no room for, and the wait
  // is bounded on its own.
  Turn own;
  const bool shared = side_ == Side::Server && process_ > 0 && waitingAlone_ == 0;
  while (isOpen()) {
    // Looked up afresh for each frame: a frame's call may wait, and the
    // wait serves the thread's next looks.
    Turn& turn = shared ? processTurn(process_) : own;
    const bool begins = turn.frames == 0;
    if ((begins && lastTurnLook_ > turn.yieldAfter) || turn.spent()) {
      // A whole frame left waits for the next look, once the rest of the
      // thread has had its turn; nothing may be left on the socket to
      // bring it.
      if (channel_.hasFrame()) {
        turn.waitedSince = std::min(turn.waitedSince, lastTurnLook_);
        channel_.wake();
      }
      break;
    }
    // Its answers wait for it to read them, past what the ledger holds.
    if (channel_.outputStopped()) break;
    const FrameReader::Status status = channel_.next(body);
    if (status != FrameReader::Status::Frame) break;
    // Begun with a frame by the one that waited longest, the turn is its
    // process's.
    if (++turn.frames == 1) turn.yieldAfter = std::numeric_limits<std::uint64_t>::max();
    lastTurnLook_ = win::DescriptorLooks();
    lastHeardNs_ = FrameChannel::nowNs();
    // The frames read with this one are on no socket any more: should its
    // request wait on a call of its own, the wait serves them, and once the
    // turn is over the wake brings the next turn, after the rest of the
    // thread had its own.
    if (channel_.hasFrame()) channel_.wake();
    if (!handleFrame(body)) break;
  }
  channel_.uncork();
}

bool Connection::handleFrame(std::vector<std::uint8_t>& body) {
  WireMessage m;
  switch (decodeMessage(body, m)) {
    case DecodeResult::Untrusted:
      channel_.shutDown(FrameChannel::End::BadInput, "sent a frame that cannot be read");
      return false;
    case DecodeResult::BadRequest: {
      marshal_.dropRefs(m);
      if (channel_.ended() == FrameChannel::End::None) send(replyTo(m.callId, m.verb, RPC_E_INVALID_DATAPACKET));
      return true;
    }
    case DecodeResult::Ok: break;
  }
  switch (m.kind) {
    case FrameKind::Request: {
      // Nobody would read the answer.
      if (channel_.ended() != FrameChannel::End::None) return true;
      struct UnderWay {
        int& count;
        ~UnderWay() { --count; }
      } underWay{++requestsUnderWay_};
      handleRequest(m);
      return true;
    }
    case FrameKind::Release:
      handleRelease(m.target, m.count);
      return true;
    case FrameKind::Reply: {
      bool expected = false, abandoned = false;
      std::optional<Waiting> later;
      {
        std::lock_guard lock(mutex_);
        auto it = waiting_.find(m.callId);
        if (it != waiting_.end() && !it->second.reply && it->second.failure == S_OK) {
          expected = true;
          if (it->second.answered) {
            later = std::move(it->second);
            waiting_.erase(it);
          } else {
            it->second.reply = std::move(m);
          }
        } else if (abandoned_.erase(m.callId) > 0) {
          abandoned = true;
        }
      }
      if (abandoned) {
        marshal_.dropRefs(m);
        return true;
      }
      if (!expected) {
        // A reply nobody waits for means the peer's state is not ours.
        channel_.shutDown(FrameChannel::End::BadInput, "sent a reply to no call that waits");
        return false;
      }
      if (later) {
        // Nothing waits nested on this one: its answer is taken up here and
        // the frames after it are served on.
        runAnswered(*later, S_OK, m);
        closeIfIdle();
        return true;
      }
      // The waiting call goes on at once; what follows is served after it,
      // from the thread's loop (woken above).
      return false;
    }
  }
  return true;
}

void Connection::handleRelease(std::uint64_t id, std::uint32_t count) {
  bool went = false;
  {
    std::optional<ObjectTable::Export> gone = objects_.release(id, count);
    went = gone.has_value();
  }
  if (went && side_ == Side::Server) ServerBounds::objectsWent();
  closeIfIdle();
}

void Connection::handleRequest(WireMessage& m) {
  // The first call is here: what it makes holds the server from now on. The
  // release counts as activity, so an idle server waits its whole idle time
  // again, and the server's own counts are what its objects hold.
  releaseFirstCallHold();
  const VerbEntry* verb = findVerb(m.verb);
  WireMessage reply = replyTo(m.callId, m.verb);
  Served s{marshal_, m, reply, {}, classObject_.get(), clsid_, serverLocks_, lockCharges_, limits_, {}, {}, {}};
  const ServingPeer caller(peer_, account_ ? &account_ : nullptr);
  try {
    if (!verb) {
      marshal_.dropRefs(m);
      reply.hr = RPC_E_INVALID_DATAPACKET;
    } else if (!verb->classObject && (m.target == 0 || !objects_.find(m.target, &s.target))) {
      marshal_.dropRefs(m);
      reply.hr = CO_E_OBJNOTCONNECTED;
    } else {
      reply.hr = verb->serve(s);
    }
  } catch (...) {
    // An object's failure must not end the server or its other clients.
    reply.hr = E_FAIL;
  }
  // The reply and the releases of what the request lent leave in one write,
  // the reply first, so the peer still has every object the reply names.
  channel_.cork();
  sendReply(reply);
  s.values.clear();
  s.targets.clear();
  s.lent.reset();
  s.target = ObjectTable::Export{};
  channel_.uncork();
}

void Connection::sendReply(WireMessage& reply) {
  if (!isOpen()) return;
  // Owed whatever the ledger says: the call was served, and what it did
  // stays done. The client's next calls wait instead.
  if (const HRESULT hr = send(reply); hr == RPC_E_INVALID_DATAPACKET) {
    std::string frame;
    encodeMessage(reply, frame);
    LOG4CPLUS_WARN(remotingLogger(), "com: the reply to " << verbName(reply.verb) << " for the " << peer_ << " is "
                                                          << frame.size() - 4 << " bytes, the limit is "
                                                          << limits_.channel.frameBytes
                                                          << " (ComFrameBytes); it gets RPC_E_INVALID_DATAPACKET");
    marshal_.unlend(reply);
    send(replyTo(reply.callId, reply.verb, RPC_E_INVALID_DATAPACKET));
  }
}

// ---- calls out ----

std::uint32_t Connection::enter(Waiting waiting) {
  std::size_t waitingCount = 0;
  {
    std::lock_guard lock(mutex_);
    if (!open_) return 0;
    // Calls that do not wait nest in nothing: the peer's objects bound
    // them, not the limit of calls waiting one inside another.
    if (!waiting.answered) {
      waitingCount = static_cast<std::size_t>(
          std::count_if(waiting_.begin(), waiting_.end(), [](const auto& w) { return !w.second.answered; }));
    }
    if (waitingCount < limits_.callsWaiting) {
      std::uint32_t id = 0;
      do {
        id = nextCallId_++;
        if (nextCallId_ == 0) nextCallId_ = 1;
      } while (id == 0 || waiting_.count(id) || abandoned_.count(id));
      waiting_.emplace(id, std::move(waiting));
      return id;
    }
  }
  drop(FrameChannel::End::Limit, "had " + std::to_string(waitingCount) + " calls waiting on it at once, the limit is " +
                                     std::to_string(limits_.callsWaiting) + " (ComCallsWaiting)");
  return 0;
}

HRESULT Connection::roundTrip(WireMessage& request, WireMessage& reply) {
  auto self = shared_from_this();
  request.kind = FrameKind::Request;
  if (!ServerBounds::mayWaitNested(tCallsWaitingHere, peer_, limits_)) {
    marshal_.unlend(request);
    return RPC_E_CALL_REJECTED;
  }
  struct Nested {
    Nested() { ++tCallsWaitingHere; }
    ~Nested() { --tCallsWaitingHere; }
  } nested;
  const std::uint32_t callId = enter(Waiting{request.verb, FrameChannel::nowNs() + limits_.callTimeoutMs * 1000000, {}, S_OK, {}});
  if (callId == 0) {
    marshal_.unlend(request);
    return RPC_E_DISCONNECTED;
  }
  request.callId = callId;
  // Work served during the wait may throw; the call then waits no more,
  // and its entry must not stay to hold the connection open, count against
  // the calls waiting, or judge the peer by an answer nobody takes up. An
  // answer still due is let go when it comes.
  struct Leave {
    Connection& c;
    const std::uint32_t id;
    bool sent = false;
    bool taken = false;
    ~Leave() {
      if (taken) return;
      std::optional<WireMessage> reply;
      {
        std::lock_guard lock(c.mutex_);
        auto it = c.waiting_.find(id);
        if (it == c.waiting_.end()) return;
        reply = std::move(it->second.reply);
        if (sent && !reply && it->second.failure == S_OK && c.open_) c.abandoned_.emplace(id, std::move(it->second));
        c.waiting_.erase(it);
      }
      if (reply) c.marshal_.dropRefs(*reply);
    }
  } leave{*this, callId};
  std::string refused;
  if (const HRESULT hr = send(request, &refused); FAILED(hr)) {
    marshal_.unlend(request);
    return hr;
  }
  leave.sent = true;
  // The call's time limit is armed now: the wait below may serve nothing
  // but this connection until the answer comes.
  channel_.settle(nextDeadline());
  const auto answered = [&] {
    std::lock_guard lock(mutex_);
    const Waiting& w = waiting_.at(callId);
    return w.reply || w.failure != S_OK || !open_;
  };
  // Work the thread takes up while a call waits runs nested in the call: a
  // call of that work to a peer that does not answer would hold this one
  // too, however quick its own peer is. So the thread is served only once
  // the peer has gone quiet, which an answering peer does not.
  waitWhilePeerActive(answered);
  win::WaitServing(answered);
  Waiting done;
  {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(callId);
    done = std::move(it->second);
    waiting_.erase(it);
    leave.taken = true;
  }
  if (done.reply) {
    reply = std::move(*done.reply);
    return S_OK;
  }
  return done.failure != S_OK ? done.failure : RPC_E_DISCONNECTED;
}

HRESULT Connection::sendLater(WireMessage& request, Answered answered) {
  auto self = shared_from_this();
  request.kind = FrameKind::Request;
  const std::uint32_t callId =
      enter(Waiting{request.verb, FrameChannel::nowNs() + limits_.callTimeoutMs * 1000000, {}, S_OK, std::move(answered)});
  if (callId == 0) {
    marshal_.unlend(request);
    return RPC_E_DISCONNECTED;
  }
  request.callId = callId;
  std::string refused;
  if (const HRESULT hr = send(request, &refused); FAILED(hr)) {
    {
      std::lock_guard lock(mutex_);
      waiting_.erase(callId);
    }
    marshal_.unlend(request);
    return hr;
  }
  channel_.settle(nextDeadline());
  return S_OK;
}

void Connection::runAnswered(Waiting& done, HRESULT failure, WireMessage& reply) {
  try {
    done.answered(failure, reply);
  } catch (const std::exception& e) {
    // What takes up an answer belongs to the caller; its failure must not
    // end the connection or the thread's loop.
    LOG4CPLUS_WARN(remotingLogger(), "com: taking up the answer to " << verbName(done.verb) << " from the " << peer_
                                                                     << " failed: " << printable(e.what()));
  } catch (...) {
    LOG4CPLUS_WARN(remotingLogger(), "com: taking up the answer to " << verbName(done.verb) << " from the " << peer_
                                                                     << " failed");
  }
}

void Connection::waitWhilePeerActive(const std::function<bool()>& answered) {
  const std::int64_t start = FrameChannel::nowNs();
  struct Alone {
    int& count;
    ~Alone() { --count; }
  } alone{++waitingAlone_};
  while (!answered()) {
    const std::int64_t quietUntil = std::min(std::max(start, lastHeardNs_) + kQuietPeerNs, start + kMostPeerAloneNs);
    const std::int64_t leftNs = quietUntil - FrameChannel::nowNs();
    if (leftNs <= 0) return;
    const FrameChannel::Ready ready = channel_.pollOwn(static_cast<int>((leftNs + 999999) / 1000000));
    if (ready.socketEvents) onSocket(ready.socketEvents);
    if (ready.deadline) onTimer(true);
    if (ready.woken) onTimer(false);
  }
}

std::int64_t Connection::checkCalls() {
  const std::int64_t now = FrameChannel::nowNs();
  std::int64_t earliest = 0;
  std::string late;
  const auto judge = [&](Waiting& w) {
    if (w.deadlineNs <= now) {
      if (late.empty()) late = verbName(w.verb);
      return false;
    }
    if (earliest == 0 || w.deadlineNs < earliest) earliest = w.deadlineNs;
    return true;
  };
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, w] : waiting_)
      if (!w.reply && w.failure == S_OK && !judge(w)) w.failure = RPC_E_TIMEOUT;
    // Nobody takes up their failure: the peer is judged all the same.
    for (auto& [id, w] : abandoned_) judge(w);
  }
  if (!late.empty())
    channel_.shutDown(FrameChannel::End::Limit, "did not answer " + late + " within " +
                                                    std::to_string(limits_.callTimeoutMs) + " ms (ComCallTimeoutMs)");
  return earliest;
}

std::int64_t Connection::nextDeadline() {
  std::int64_t due = checkCalls();
  const auto earlier = [&due](std::int64_t other) {
    if (other != 0 && (due == 0 || other < due)) due = other;
  };
  if (firstCallDeadlineNs_ != 0) {
    if (FrameChannel::nowNs() >= firstCallDeadlineNs_)
      releaseFirstCallHold();
    else
      earlier(firstCallDeadlineNs_);
  }
  earlier(checkSilent());
  return due;
}

ServerSideState Connection::state(bool lookInSocket) {
  ServerSideState s;
  s.startedNs = startedNs_;
  s.lastHeardNs = lastHeardNs_;
  s.objects = objects_.exportCount() + objects_.importCount();
  s.serverLocks = serverLocks_;
  s.callUnderWay = requestsUnderWay_ > 0 || channel_.hasFrame();
  if (!s.callUnderWay) {
    std::lock_guard lock(mutex_);
    s.callUnderWay = !waiting_.empty();
  }
  if (!s.callUnderWay && lookInSocket) s.callUnderWay = channel_.unreadInSocket();
  return s;
}

std::int64_t Connection::checkSilent() {
  if (limits_.silentMs == 0 || channel_.bufferedBytes() > 0 || !ServerBounds::holdsNothing(state(false))) return 0;
  const std::int64_t due = lastHeardNs_ + limits_.silentMs * 1000000;
  if (FrameChannel::nowNs() < due) return due;
  channel_.shutDown(FrameChannel::End::Limit, "holds no object and sent nothing for " +
                                                  std::to_string(limits_.silentMs) + " ms (ActivationTimeoutMs)");
  return 0;
}

void Connection::releaseFirstCallHold() {
  if (std::exchange(firstCallDeadlineNs_, 0) != 0) classObject_->LockServer(FALSE);
}

// ---- proxies ----

ULONG Connection::addRefProxy(RemoteObject* proxy) { return objects_.addRef(proxy); }

ULONG Connection::releaseProxy(RemoteObject* proxy) {
  std::uint32_t remoteRefs = 0;
  const ULONG left = objects_.releaseProxy(proxy, &remoteRefs);
  if (left > 0) return left;
  auto self = shared_from_this();
  if (remoteRefs > 0 && isOpen()) sendRelease(proxy->id(), remoteRefs);
  delete proxy;
  if (onOwnerThread()) closeIfIdle();
  return 0;
}

void Connection::sendRelease(std::uint64_t id, std::uint32_t count) {
  WireMessage m;
  m.kind = FrameKind::Release;
  m.target = id;
  m.count = count;
  send(m);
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

// ---- the end ----

void Connection::dropMostUnread() {
  std::vector<std::shared_ptr<Connection>> servers;
  std::vector<ServerBounds::Unsent> unsent;
  {
    auto l = liveConnections();
    for (const auto& c : l->all) {
      if (c->side_ != Side::Server || !c->isOpen()) continue;
      servers.push_back(c);
      unsent.push_back({c->channel_.unsentBytes(), c->channel_.ended() != FrameChannel::End::None});
    }
  }
  const std::optional<std::size_t> goes = ServerBounds::goesPastTheUnsentBound(unsent);
  if (!goes) return;
  // Ended by its own watch (on this thread, or its own): what it holds is
  // released with no other connection's request under way.
  servers[*goes]->channel_.shutDown(FrameChannel::End::Limit,
                                    ServerBounds::whyItGoesPastTheUnsentBound(unsent[*goes].bytes, limits_));
}

bool Connection::dropOldestIdle(const std::string& why) {
  const win::DWORD thread = win::GetCurrentThreadId();
  std::vector<std::shared_ptr<Connection>> servers;
  {
    auto l = liveConnections();
    // Owner-thread state is read on its own thread only; a listener's
    // connections are served on the listener's thread.
    for (const auto& c : l->all)
      if (c->side_ == Side::Server && c->owner_ == thread && c->isOpen() &&
          c->channel_.ended() == FrameChannel::End::None)
        servers.push_back(c);
  }
  std::vector<ServerSideState> states;
  for (const auto& c : servers) states.push_back(c->state(true));
  const std::optional<std::size_t> goes = ServerBounds::goesAtTheDescriptorLimit(states);
  if (!goes) return false;
  servers[*goes]->drop(FrameChannel::End::Limit, ServerBounds::whyItGoesAtTheDescriptorLimit(states[*goes], why));
  return true;
}

bool Connection::reapClosed() {
  const win::DWORD thread = win::GetCurrentThreadId();
  std::vector<std::shared_ptr<Connection>> servers;
  std::vector<pollfd> sockets;
  {
    auto l = liveConnections();
    for (const auto& c : l->all)
      if (c->side_ == Side::Server && c->owner_ == thread && c->isOpen() && c->channel_.socket() >= 0) {
        servers.push_back(c);
        sockets.push_back({c->channel_.socket(), 0, 0});
      }
  }
  // One look at them all: at the descriptor limit there may be thousands.
  if (sockets.empty() || ::poll(sockets.data(), sockets.size(), 0) < 0) return false;
  bool reaped = false;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    Connection& c = *servers[i];
    // A request of its still on the stack ends it there.
    if (c.requestsUnderWay_ > 0) continue;
    // Ended already (shut down from another thread, past a limit) and only
    // waiting for its thread to see it, or hung up.
    if (c.channel_.ended() == FrameChannel::End::None) {
      if (!(sockets[i].revents & (POLLHUP | POLLERR))) continue;
      c.channel_.shutDown(FrameChannel::End::PeerGone, "hung up");
    }
    c.endClosed();
    reaped = true;
  }
  return reaped;
}

void Connection::drop(FrameChannel::End why, const std::string& reason) {
  channel_.shutDown(why, reason);
  if (onOwnerThread()) endClosed();
}

void Connection::endClosed() {
  if (!isOpen()) return;
  // Dropped inside another peer's turn, at a bound: the drop and what went
  // with it are this peer's lines.
  const win::LogSource source(peer_);
  const FrameChannel::End why = channel_.ended();
  std::string held = "objects it held, now released: " + std::to_string(objects_.exportCount());
  if (serverLocks_ > 0) held += ", server locks, now released: " + std::to_string(serverLocks_);
  if (why == FrameChannel::End::Limit || why == FrameChannel::End::BadInput) {
    LOG4CPLUS_WARN(remotingLogger(), "com: dropped the " << peer_ << ": it " << channel_.endReason() << "; " << held);
  } else if (why == FrameChannel::End::PeerGone) {
    LOG4CPLUS_INFO(remotingLogger(), "com: the " << peer_ << " " << channel_.endReason() << "; " << held);
  }
  close();
}

void Connection::close() {
  auto self = shared_from_this();
  if (!onOwnerThread()) {
    channel_.shutDown(FrameChannel::End::ShutDown, "closed");
    return;
  }
  std::map<std::uint64_t, ObjectTable::Export> released;
  int locks = 0;
  std::vector<Waiting> unanswered;
  {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    open_ = false;
    abandoned_.clear();
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->second.answered) {
        unanswered.push_back(std::move(it->second));
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
  }
  released = objects_.takeAll();
  locks = std::exchange(serverLocks_, 0);
  channel_.close();
  ownCharge_.giveBack();
  // Everything the peer held goes now, so the objects' server sees its
  // count fall as if the peer had released them.
  released.clear();
  for (; locks > 0; --locks) classObject_->LockServer(FALSE);
  lockCharges_.clear();
  // What its objects keep alive between themselves (an object advised as
  // its own sink) would outlive it.
  if (account_) account_->clientGone();
  releaseFirstCallHold();
  classObject_.reset();
  if (liveConnections()->all.erase(self) > 0 && side_ == Side::Server) ServerBounds::objectsWent();
  // Last: what takes up an answer may call again, and finds the connection
  // ended.
  for (Waiting& w : unanswered) {
    WireMessage none;
    runAnswered(w, w.failure != S_OK ? w.failure : RPC_E_DISCONNECTED, none);
  }
}

void Connection::closeIfIdle() {
  bool idle;
  {
    std::lock_guard lock(mutex_);
    idle = open_ && side_ == Side::Client && holds_ == 0 && waiting_.empty();
  }
  if (idle && objects_.empty()) close();
}

}  // namespace ks::com::remoting
