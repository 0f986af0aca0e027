// Settings of the object model's servers and remoting: timings tests
// shorten and the limits of the wire, of one connection and of a whole
// server. A value is taken from the environment variable of the setting,
// else from the registry (HKEY_CURRENT_USER "Software\Vantorel\ZUR\Settings",
// a string value named as the setting), else the default. The registry's
// values are read once and again only when its file changes
// (win::RegValueCache), so a change applies to what reads it next. Any
// thread.
//
//   IdleShutdownMs      ZUR_IDLE_SHUTDOWN_MS       5000     a local server's wait after its last
//                                                           object went, before it ends
//   ActivationTimeoutMs ZUR_COM_ACTIVATION_TIMEOUT_MS 30000 a client's wait for a started local
//                                                           server to publish its class object
//   ComFrameBytes       ZUR_COM_FRAME_BYTES        4194304  the longest remoting frame; a peer
//                                                           that announces a longer one is dropped.
//                                                           Also what one connection reads ahead:
//                                                           a peer that sends faster than its
//                                                           calls are served waits in its socket
//   ComUnsentBytes      ZUR_COM_UNSENT_BYTES      16777216  output queued for a peer that does not
//                                                           read it; past it the peer is dropped
//   ComUnreadMs         ZUR_COM_UNREAD_MS            30000  how long output may wait for a peer
//                                                           that reads none of it
//   ComPartialFrameMs   ZUR_COM_PARTIAL_FRAME_MS     30000  how long a frame may take to arrive
//                                                           whole once it has begun
//   ComObjects          ZUR_COM_OBJECTS                512  objects one connection lends its peer
//                                                           (instances it created, objects passed),
//                                                           and of its peer's objects those it holds
//   ComServerObjects    ZUR_COM_SERVER_OBJECTS        1024  objects a server lends all its clients
//                                                           together in answer to their requests
//                                                           (not those its own calls lend, such as
//                                                           events' objects: ComObjects bounds those)
//   ComServerUnsentBytes ZUR_COM_SERVER_UNSENT_BYTES 67108864  output a server holds for all its
//                                                           clients together
//   ComServerLocks      ZUR_COM_SERVER_LOCKS            64  LockServer(TRUE) one client may hold
//                                                           of a server at once
//   ComSinks            ZUR_COM_SINKS                   64  sinks one connection point of an
//                                                           object holds at once (each Advise
//                                                           not yet undone, the same sink again
//                                                           included); past it Advise fails with
//                                                           CONNECT_E_ADVISELIMIT and a WARN
//                                                           naming the setting
//   ComCallTimeoutMs    ZUR_COM_CALL_TIMEOUT_MS      60000  how long a call waits for its answer
//   ComCallsWaiting     ZUR_COM_CALLS_WAITING           32  calls to one peer waiting at once
//                                                           (each nested in the one before;
//                                                           calls that do not wait are not
//                                                           counted)
//   ComThreadCallsWaiting ZUR_COM_THREAD_CALLS_WAITING 64  calls waiting at once on one thread,
//                                                           whichever peers they went to: each
//                                                           nests in the one before on the
//                                                           thread's stack. Past it a new call
//                                                           fails at once with
//                                                           RPC_E_CALL_REJECTED and a WARN naming
//                                                           the peer and the setting
//   ComAccountBytes     ZUR_COM_ACCOUNT_BYTES    268435456  memory one client's calls may make a server
//                                                           keep (256 MiB), as its ledger counts it
//                                                           (Ledger.h: each thing is charged what it
//                                                           holds)
//   ComAccountDescriptors ZUR_COM_ACCOUNT_DESCRIPTORS 1024  descriptors one client's calls may make a
//                                                           server hold (its controls' recorder
//                                                           sockets, its connection's own)
//   ComServerBytes      ZUR_COM_SERVER_BYTES    1073741824  memory all the clients' calls together may
//                                                           make a server keep (1 GiB)
//   ComDescriptorReserve ZUR_COM_DESCRIPTOR_RESERVE    64  descriptors no client's calls may take: the
//                                                           clients together hold at most the
//                                                           process's limit less these and those the
//                                                           program had before its first client
//   ComReserveBytes     ZUR_COM_RESERVE_BYTES     67108864  the last of ComServerBytes kept for clients
//                                                           that hold little (64 MiB): a client (all
//                                                           the connections of one process) that would
//                                                           hold more than a quarter of what is left
//                                                           of the total takes none of it; at most
//                                                           half of the total
//   ComReserveDescriptors ZUR_COM_RESERVE_DESCRIPTORS 64  the same of the descriptors the clients
//                                                           may hold
//   AcceptBackoffMs     ZUR_ACCEPT_BACKOFF_MS         1000  a local server's pause after a failed
//                                                           accept; also the least interval of
//                                                           its log lines (the socket server's
//                                                           setting of the same name)
// The ledger's six are read as each client connects. A client is a
// process: the connections of one process share its account's limits.
// Past ComAccountBytes, ComAccountDescriptors, ComServerBytes, the
// descriptors ComDescriptorReserve leaves or, for a client that would hold
// more than a quarter of what is left, the reserves, the call that would pass it fails
// (E_OUTOFMEMORY, with a sentence for the page and a WARN naming the
// setting) and nobody loses anything.
// A peer past one of the Com limits loses its connection, with a WARN line
// naming it and the setting; every other connection goes on. Past
// ComServerObjects and ComServerLocks, and past ComObjects with an object
// this side's own call would lend or the peer lends, what met the limit
// fails instead (E_OUTOFMEMORY, with a WARN naming the setting) and no
// client loses its connection; past ComServerUnsentBytes, the client
// leaving the most output unread loses its connection. The remoting's
// README lists each bound and what a peer gets past it.
// A control holds about a megabyte (its window's pixels): a page shows a few
// dozen, a server serves a few pages, and a thousand of them or 64 MiB of
// unread output across all clients is a server being made to hold what no
// client reads or uses. A peer whose socket takes none of its output for
// half a minute is stuck or stopped. A client locks its server once, to
// keep it up while it holds no object: 64 locks is a count that only grows.
// A page connects one sink to an object's events, a host that forwards them
// one more: 64 is a page that connects again and again and never leaves,
// and every sink it keeps is called with every event.
//
// A page shows a few dozen players and a few controls and query queues,
// which its ledger counts in tens of MiB; 256 MiB is several times that, and
// keeps a server that one client fills as it may (a release build starts at
// about 35 MiB, and what the ledger counts is within a small factor of what
// it holds) under 400 MiB. A thousand controls, or four clients at their
// most, are what the server's 1 GiB holds. A page's controls each have a
// socket to their recorder, its players one more each: 1024 is ten pages'
// worth. The reserve is enough descriptors for twenty clients to connect (a
// connection takes three) when the pages already served took all the rest.
// Four clients at their most fill the total, so its last 64 MiB and 64
// descriptors are kept for newcomers: a quarter of them, 16 MiB and 16
// descriptors, is a Tavrel, a few controls, the simple console and a few
// players of 640 x 480, and four newcomers at once each find that room
// while the clients already served hold all they may.
//
// 4 MiB is far above any call the control and its page make (a handful of
// short texts and numbers; 8 arguments of 64 KiB texts still fit), and small
// enough that a broken or hostile peer cannot make a server hold much. The
// answers of a page or a sink take milliseconds: a peer that leaves a call
// unanswered for a minute is stuck or stopped. Events reach a page and its
// sinks through calls that do not wait, one at a time per control, so the
// time limit ends what such a peer holds of its own control's events; a
// call that does wait serves everything else meanwhile, and the count of
// waiting calls ends a peer that calls back deeper and deeper. Many peers
// that each leave one call waiting nest it all the same, each wait about a
// dozen frames deeper: the sanitized build's stack held some 760 of them,
// the release build's 1,500, and 64 keeps a loaded sanitized server far
// from either, while a thread waits on more than a few only when its peers
// are stuck or hostile.
#pragma once

#include <cstdint>

namespace ks::com {

struct ComSetting {
  const char* name;
  const char* environment;
  std::int64_t fallback;
};

namespace settings {
inline constexpr ComSetting kIdleShutdownMs{"IdleShutdownMs", "ZUR_IDLE_SHUTDOWN_MS", 5000};
inline constexpr ComSetting kActivationTimeoutMs{"ActivationTimeoutMs", "ZUR_COM_ACTIVATION_TIMEOUT_MS", 30000};
inline constexpr ComSetting kComFrameBytes{"ComFrameBytes", "ZUR_COM_FRAME_BYTES", 4 * 1024 * 1024};
inline constexpr ComSetting kComUnsentBytes{"ComUnsentBytes", "ZUR_COM_UNSENT_BYTES", 16 * 1024 * 1024};
inline constexpr ComSetting kComPartialFrameMs{"ComPartialFrameMs", "ZUR_COM_PARTIAL_FRAME_MS", 30000};
inline constexpr ComSetting kComObjects{"ComObjects", "ZUR_COM_OBJECTS", 512};
inline constexpr ComSetting kComServerObjects{"ComServerObjects", "ZUR_COM_SERVER_OBJECTS", 1024};
inline constexpr ComSetting kComServerUnsentBytes{"ComServerUnsentBytes", "ZUR_COM_SERVER_UNSENT_BYTES",
                                                  64 * 1024 * 1024};
inline constexpr ComSetting kComServerLocks{"ComServerLocks", "ZUR_COM_SERVER_LOCKS", 64};
inline constexpr ComSetting kComSinks{"ComSinks", "ZUR_COM_SINKS", 64};
inline constexpr ComSetting kComUnreadMs{"ComUnreadMs", "ZUR_COM_UNREAD_MS", 30000};
inline constexpr ComSetting kComCallTimeoutMs{"ComCallTimeoutMs", "ZUR_COM_CALL_TIMEOUT_MS", 60000};
inline constexpr ComSetting kComCallsWaiting{"ComCallsWaiting", "ZUR_COM_CALLS_WAITING", 32};
inline constexpr ComSetting kComThreadCallsWaiting{"ComThreadCallsWaiting", "ZUR_COM_THREAD_CALLS_WAITING", 64};
inline constexpr ComSetting kComAccountBytes{"ComAccountBytes", "ZUR_COM_ACCOUNT_BYTES", 256 * 1024 * 1024};
inline constexpr ComSetting kComAccountDescriptors{"ComAccountDescriptors", "ZUR_COM_ACCOUNT_DESCRIPTORS", 1024};
inline constexpr ComSetting kComServerBytes{"ComServerBytes", "ZUR_COM_SERVER_BYTES", 1024 * 1024 * 1024};
inline constexpr ComSetting kComDescriptorReserve{"ComDescriptorReserve", "ZUR_COM_DESCRIPTOR_RESERVE", 64};
inline constexpr ComSetting kComReserveBytes{"ComReserveBytes", "ZUR_COM_RESERVE_BYTES", 64 * 1024 * 1024};
inline constexpr ComSetting kComReserveDescriptors{"ComReserveDescriptors", "ZUR_COM_RESERVE_DESCRIPTORS", 64};
inline constexpr ComSetting kAcceptBackoffMs{"AcceptBackoffMs", "ZUR_ACCEPT_BACKOFF_MS", 1000};
}  // namespace settings

// A non-negative count; the default when unset or not a count.
std::int64_t comSetting(const ComSetting& setting);

}  // namespace ks::com
