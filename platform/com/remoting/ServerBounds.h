// The bounds of what one client, and all of a server's clients together,
// can make a local server hold, and the choices made at them. Each
// connection reads its limits when it starts (`ConnectionLimits`, from the
// settings of ComSettings.h); the counts a whole server's connections share
// are the process's (`ServerBounds::objects`, `ServerBounds::unsentBytes`).
// The remoting's README lists every bound in one table.
//
// The choices:
// - Which loan counts. The server-wide bound on objects (ComServerObjects)
//   counts what the server lends in answer to its clients' requests: many
//   clients holding a little each reach it as surely as one holding much.
//   What it lends with its own calls (each event's object to a page and its
//   sinks) is not the clients' asking: only each connection's own bound
//   (ComObjects) counts that.
// - What a refusal costs. A peer that asks for more objects than ComObjects
//   goes; past ComServerObjects the request that met it fails and nobody
//   goes; a call of this side's past ComObjects fails, and what it carried
//   (an event for a page) is lost; an object of the peer's past ComObjects
//   is refused, and what brought it fails; a lock past ComServerLocks is
//   refused; a call out past ComThreadCallsWaiting fails at once, whoever
//   it goes to (the stack it would grow is the thread's, whichever peers
//   left the calls before it waiting). Each is said in a WARN naming the
//   peer and the setting.
// - Who goes at the descriptor limit. A client waiting to connect is let in
//   by dropping the oldest connection whose client holds no object (either
//   way) and has no call under way, whatever it sent before. Server locks do
//   not count: a lock costs the server nothing, and one sent once would
//   otherwise keep every new client out for good. What goes with it is
//   counted beside the drop. Elsewhere a lock holds the connection: a silent
//   client is dropped only when it holds nothing at all.
// - Who goes past the output bound. Past ComServerUnsentBytes, the client
//   leaving the most unread: that output is what its own socket does not
//   take.
// - When memory goes back. The allocator keeps what the clients' calls
//   freed. It goes back when what the heap holds in use falls, in bytes, to
//   half the most it held since memory last went back and by 16 MiB at
//   least (platform/base/FreeMemory.h), once per such fall: a client that
//   held much in few objects frees as much as a crowd, and the churn of
//   clients that come and go is no fall. The heap is read when something of
//   the clients' went (platform/msg/MemoryGoesBack.h).
//
// Any thread, except where a function says otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/com/remoting/FrameChannel.h"

namespace ks::com::remoting {

// Why an object is lent: in answer to the peer's request, or with a call of
// this side's to it.
enum class Loan { Answer, Call };

// Which bound refused an object.
enum class ObjectBound {
  Lent,    // ComObjects: the objects a connection lends its peer
  Held,    // ComObjects: the peer's objects a connection holds
  Server,  // ComServerObjects: what a server lends all its clients in answer
  Ledger,  // ComAccountBytes, ComServerBytes: what the lent objects cost (its own WARN)
};

// The limits of one connection, read from the settings when it starts.
struct ConnectionLimits {
  FrameChannel::Limits channel;
  std::size_t objects;            // ComObjects, lent and held each
  std::size_t serverObjects;      // ComServerObjects
  std::size_t serverUnsentBytes;  // ComServerUnsentBytes
  std::size_t serverLocks;        // ComServerLocks
  std::size_t callsWaiting;       // ComCallsWaiting
  std::size_t threadCallsWaiting;  // ComThreadCallsWaiting
  std::int64_t callTimeoutMs;     // ComCallTimeoutMs
  std::int64_t silentMs;          // ActivationTimeoutMs on a server's side; 0 on a client's

  static ConnectionLimits read(bool serverSide);
};

// A server's connection as the choices at the descriptor limit and at
// silence see it. Taken on the connection's thread.
struct ServerSideState {
  std::int64_t startedNs = 0;
  std::int64_t lastHeardNs = 0;  // when its last whole frame was taken; startedNs if none was
  std::size_t objects = 0;       // lent either way
  int serverLocks = 0;
  // A request of its being served, or read whole and waiting (in the
  // channel or, where asked, in the socket), or a call to it waiting.
  bool callUnderWay = false;
};

class ServerBounds {
 public:
  // What the object tables of the process's server sides count together.
  struct ObjectCounts {
    std::atomic<std::size_t> answered{0};  // lent in answer to requests: what ComServerObjects bounds
  };
  static ObjectCounts& objects();
  // The output the server sides hold for their clients together.
  static std::atomic<std::size_t>& unsentBytes();

  static bool countsServerWide(Loan loan) { return loan == Loan::Answer; }

  // An object `bound` refused the `peer` of a connection with `limits`,
  // lent for `loan`; `heldByPeer`, what the peer holds in the count that
  // bound keeps. Says what that costs at WARN, or gives the reason the peer
  // goes (ended by its connection once the turn's replies are sent).
  static std::optional<std::string> refused(ObjectBound bound, Loan loan, const std::string& peer,
                                            const ConnectionLimits& limits, std::size_t heldByPeer);

  // Whether the client serving now (`callingPeer`), holding `held` locks,
  // may lock the server once more; the WARN when it may not.
  static bool mayLock(int held, const ConnectionLimits& limits);

  // Whether a call to `peer` may wait, with `waiting` calls of this thread
  // waiting already, each nested in the one before; when it may not, the
  // WARN, and the caller's sentence as the thread's error information. On
  // the calling thread.
  static bool mayWaitNested(std::size_t waiting, const std::string& peer, const ConnectionLimits& limits);

  // A silent client is dropped only once it holds nothing at all.
  static bool holdsNothing(const ServerSideState& s) { return idleAtTheDescriptorLimit(s) && s.serverLocks == 0; }
  static bool idleAtTheDescriptorLimit(const ServerSideState& s) { return s.objects == 0 && !s.callUnderWay; }
  // Which of `connections` goes for a client waiting at the descriptor
  // limit, none when none is idle there; and the reason said, with `why`
  // the system's.
  static std::optional<std::size_t> goesAtTheDescriptorLimit(std::span<const ServerSideState> connections);
  static std::string whyItGoesAtTheDescriptorLimit(const ServerSideState& s, const std::string& why);

  // Which of the server's connections goes once their output passed
  // ComServerUnsentBytes, none when one already ending holds some (its end
  // makes the room) or none holds any; and the reason said.
  struct Unsent {
    std::size_t bytes;
    bool ending;
  };
  static std::optional<std::size_t> goesPastTheUnsentBound(std::span<const Unsent> connections);
  static std::string whyItGoesPastTheUnsentBound(std::size_t bytes, const ConnectionLimits& limits);

  // Something the clients held went (objects released, or a client with
  // all it held): the heap is read on the calling thread's next round, with
  // what that round releases, and when what it holds in use fell, its free
  // memory goes back. On a connection's thread.
  static void objectsWent();
};

}  // namespace ks::com::remoting
