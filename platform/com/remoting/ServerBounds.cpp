/*
 * Reads the limits of a connection, keeps the counts that the whole process shares, and decides
 * what happens when a bound is met. The `may` functions answer whether a request can go on, and on
 * a refusal they log it and leave a sentence in the error info. The `goes` functions choose a
 * connection by its index, and their `why` partners word the reason. Nothing here closes a
 * connection: the choice and the words go back to the caller.
 */
#include "platform/com/remoting/ServerBounds.h"

#include <algorithm>

#include "platform/com/CallingPeer.h"
#include "platform/com/ComSettings.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/remoting/RemotingLog.h"
#include "platform/msg/MemoryGoesBack.h"
#include "platform/text/Utf.h"

namespace ks::com::remoting {
namespace {

// A setting below the floor is raised to it, so 0 or a negative value neither refuses everything
// nor turns into a huge unsigned size: 0 with a floor of 64 gives 64.
std::size_t settingSize(const ComSetting& s, std::int64_t least) {
  return static_cast<std::size_t>(std::max(comSetting(s), least));
}

std::int64_t settingMs(const ComSetting& s) { return std::max<std::int64_t>(comSetting(s), 1); }

// Why the call that met a bound fails, for the caller (the page) to read.
void refusedBecause(const std::string& sentence) { SetErrorInfo({u"com", win::utf8ToUtf16(sentence), {}, 0}); }

}  // namespace

ConnectionLimits ConnectionLimits::read(bool serverSide) {
  using namespace settings;
  // The values are matched to the members by position, so their order must follow the struct's.
  // The activation timeout is 0 on the client side.
  return ConnectionLimits{
      FrameChannel::Limits{settingSize(kComFrameBytes, 64), settingSize(kComUnsentBytes, 64),
                           settingMs(kComPartialFrameMs), settingMs(kComUnreadMs)},
      settingSize(kComObjects, 1),
      settingSize(kComServerObjects, 1),
      settingSize(kComServerUnsentBytes, 64),
      settingSize(kComServerLocks, 1),
      settingSize(kComCallsWaiting, 1),
      settingSize(kComThreadCallsWaiting, 1),
      settingMs(kComCallTimeoutMs),
      serverSide ? settingMs(kActivationTimeoutMs) : 0,
  };
}

ServerBounds::ObjectCounts& ServerBounds::objects() {
  // One instance for the process, made at first use; C++ makes that first use safe from several
  // threads.
  static ObjectCounts counts;
  return counts;
}

std::atomic<std::size_t>& ServerBounds::unsentBytes() {
  static std::atomic<std::size_t> bytes{0};
  return bytes;
}

// Gives a sentence only when the peer's own requests ran past its limit. In the other cases
// nothing is returned and just the one call or object is lost.
std::optional<std::string> ServerBounds::refused(ObjectBound bound, Loan loan, const std::string& peer,
                                                 const ConnectionLimits& limits, std::size_t heldByPeer) {
  const std::string objects = std::to_string(limits.objects);
  switch (bound) {
    case ObjectBound::Lent:
      // In answer, the peer asked for the objects itself. With a call, this side chose to send
      // them, so the peer isn't blamed and only a warning is logged.
      if (loan == Loan::Answer) return "asked for more than " + objects + " objects (ComObjects)";
      LOG4CPLUS_WARN(remotingLogger(), "com: a call to the " << peer
                                           << " fails with E_OUTOFMEMORY and what it carried (an event for a "
                                              "page, say) is lost: the "
                                           << peer << " holds " << objects
                                           << " objects of this side's, the limit (ComObjects)");
      return std::nullopt;
    case ObjectBound::Held:
      LOG4CPLUS_WARN(remotingLogger(), "com: an object the " << peer << " lent is refused, and what brought it gets "
                                                                   "E_OUTOFMEMORY: this side holds "
                                                                << objects << " objects of the " << peer
                                                                << "'s, the limit (ComObjects)");
      return std::nullopt;
    case ObjectBound::Server:
      LOG4CPLUS_WARN(remotingLogger(), "com: a request from the "
                                           << peer
                                           << " gets E_OUTOFMEMORY and nobody is dropped: the objects the server "
                                              "lends all its clients together reached their limit, "
                                           << limits.serverObjects << " (ComServerObjects), " << heldByPeer
                                           << " of them held by this client");
      // The caller gets words as well as the log here, since its own request fails over objects
      // that other clients may hold.
      refusedBecause("The server lends its clients " + std::to_string(limits.serverObjects) +
                     " objects together already, the limit (ComServerObjects).");
      return std::nullopt;
    // Neither logged nor worded here, unlike the other bounds.
    case ObjectBound::Ledger: return std::nullopt;
  }
  // Reached only by a value outside the enum.
  return std::nullopt;
}

bool ServerBounds::mayLock(int held, const ConnectionLimits& limits) {
  // A negative count passes before the cast, which would turn -1 into a huge number. With a limit
  // of 8, a client holding 7 may lock once more and one holding 8 may not.
  if (held < 0 || static_cast<std::size_t>(held) < limits.serverLocks) return true;
  LOG4CPLUS_WARN(remotingLogger(), "com: LockServer from the " << callingPeer() << " gets E_OUTOFMEMORY: it holds "
                                                                << held << " locks of the server, the limit ("
                                                                   "ComServerLocks)");
  refusedBecause("This client holds " + std::to_string(held) + " locks of the server already, the limit "
                 "(ComServerLocks).");
  return false;
}

bool ServerBounds::mayWaitNested(std::size_t waiting, const std::string& peer, const ConnectionLimits& limits) {
  // `waiting` doesn't include the new call: with a limit of 10, the tenth is let through at 9 and
  // the next is refused at 10.
  if (waiting < limits.threadCallsWaiting) return true;
  const std::string why = std::to_string(waiting) + " calls to other programs wait on this thread already, each "
                          "nested in the one before, the limit (ComThreadCallsWaiting)";
  LOG4CPLUS_WARN(remotingLogger(), "com: a call to the " << peer << " fails with RPC_E_CALL_REJECTED: " << why);
  refusedBecause("The call was refused: " + why + ".");
  return false;
}

std::optional<std::size_t> ServerBounds::goesAtTheDescriptorLimit(std::span<const ServerSideState> connections) {
  std::optional<std::size_t> oldest;
  for (std::size_t i = 0; i < connections.size(); ++i) {
    if (!idleAtTheDescriptorLimit(connections[i])) continue;
    // The smallest start time wins, and a tie keeps the earlier index: starts of 300, 100 and 200
    // give index 1. When no connection is idle the result is empty.
    if (!oldest || connections[i].startedNs < connections[*oldest].startedNs) oldest = i;
  }
  return oldest;
}

std::string ServerBounds::whyItGoesAtTheDescriptorLimit(const ServerSideState& s, const std::string& why) {
  const std::int64_t now = FrameChannel::nowNs();
  // Nanoseconds to whole milliseconds, rounded down: 2,500,000 reads as "2 ms before".
  const auto msAgo = [now](std::int64_t ns) { return std::to_string((now - ns) / 1000000) + " ms before"; };
  const std::string held = s.serverLocks == 0
                               ? "nothing of the server"
                               : "no object of the server, only " + std::to_string(s.serverLocks) + " server lock" +
                                     (s.serverLocks == 1 ? "" : "s");
  // A last-heard time equal to the start stands for no frame at all, so the sentence says that
  // instead of giving the same age twice.
  return "held " + held + " and had no call under way (connected " + msAgo(s.startedNs) +
         (s.lastHeardNs == s.startedNs ? ", no whole frame from it" : ", its last whole frame " + msAgo(s.lastHeardNs)) +
         "), the oldest such connection when the server ran out of descriptors for a client waiting to connect (" +
         why + ")";
}

std::optional<std::size_t> ServerBounds::goesPastTheUnsentBound(std::span<const Unsent> connections) {
  std::optional<std::size_t> greatest;
  for (std::size_t i = 0; i < connections.size(); ++i) {
    const Unsent& c = connections[i];
    // Its output goes once its thread ends it: the room is coming, and
    // another client dropped now would be one too many.
    if (c.ending) {
      // Overrides a choice already made earlier in the loop, so the order of the connections
      // doesn't matter.
      if (c.bytes > 0) return std::nullopt;
      // Ending with nothing unsent, it frees no room, so the search goes on without it.
      continue;
    }
    // Connections with nothing unsent are passed over, as dropping them would free nothing. Sizes
    // of 10, 50 and 50 give index 1, and if all are 0 the result is empty.
    if (c.bytes > 0 && (!greatest || c.bytes > connections[*greatest].bytes)) greatest = i;
  }
  return greatest;
}

std::string ServerBounds::whyItGoesPastTheUnsentBound(std::size_t bytes, const ConnectionLimits& limits) {
  return "left the most output unread of any client, " + std::to_string(bytes) +
         " bytes, when the server's unsent output passed its limit, " + std::to_string(limits.serverUnsentBytes) +
         " bytes (ComServerUnsentBytes)";
}

void ServerBounds::objectsWent() { win::MemoryLetGo(); }

}  // namespace ks::com::remoting
