// What each thing a client's calls make a server keep is charged to the
// client's account (Ledger.h), in bytes of memory and in descriptors: every
// charge the remoting and the live-view control take, in one table, which
// the table of bounds in Dastrel/README.md shows line for line. A figure
// changed here is changed there.
//
// The figures follow the release build's resident memory as a client fills
// each kind (bench/bench_page_cost measures the whole), so the ledger tracks
// what the server really holds within a small factor, never far below it.
// Some charges are not figures but follow what is held as it grows and
// shrinks: the buffer a client's frames are read into (its capacity, from
// 4 KiB up to one whole frame), the buffer its output waits in until it
// reads it (its capacity, from 4 KiB up to ComUnsentBytes), a record a recorder connection is reading
// (its markup, text and body as they arrive), an event waiting for its
// page and an object lent to a client (what the object says it holds,
// HeldBytes.h, with the figures below for its entry). Any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "platform/com/Ledger.h"

namespace ks::com::cost {

// ---- What the remoting keeps for a client ----

// A server's connection: its socket, its timer and its wake, and the
// connection with its channel and object table while they are empty.
// Taken at the accept, whatever the limits, so that what the client's
// calls take leaves room for it; a connection is accepted only while its
// descriptors can be had.
inline constexpr Cost kConnection{8 * 1024, 3};
// An event sink: its entry, and a proxy's share of its peer's object table.
inline constexpr Cost kSink{256, 0};
// A server lock is a count: what it costs is its charge's own bookkeeping.
inline constexpr Cost kServerLock{64, 0};
// An object lent to a client, besides what the object says it holds: its
// entry in the table and the peer's proxy's bookkeeping on this side.
inline constexpr std::int64_t kLentEntryBytes = 256;

// ---- What the live-view control keeps for a page ----

// The control itself: its window's pixels (500 x 500, 4 bytes each; 40
// controls took 38 MiB), its event queue and its tables.
inline constexpr Cost kTavrel{1024 * 1024, 0};
// An event manager with its recorder connection: the socket and its
// buffers, the loader's shell and records around it (512 took 4.3 MiB and
// 512 sockets).
inline constexpr Cost kControl{16 * 1024, 1};
// A query queue: the query's conversation (512 took 1.1 MiB), and the
// connection it makes to the recorder once the login is through.
inline constexpr Cost kQueryQueue{8 * 1024, 1};
// The simple console: its window (the control's client area), its player,
// the apartment the macro runs in (a thread, its stack and its loop, which
// has three descriptors), the start-up script that apartment reads and its
// recorder connections (a console playing a 704 x 576 channel took 16 MiB
// beside its Tavrel). Its player's pictures are charged besides, as every
// player's are, where they are decoded.
inline constexpr Cost kConsole{16 * 1024 * 1024, 5};

// A live player of `width` x `height` (as the window layer clamps them):
// its window's pixels and the picture it draws into, 4 bytes a pixel each
// (64 players of 640 x 480 took 1.4 MiB each before any picture came), its
// conversation and decoder, and its media connection. A fast player has a
// loop of its own on its apartment's thread: three descriptors more (64
// took 192).
inline Cost player(std::int64_t width, std::int64_t height, bool fast) {
  constexpr std::int64_t kMostSide = 16384;
  const std::int64_t pixels =
      std::clamp<std::int64_t>(width, 1, kMostSide) * std::clamp<std::int64_t>(height, 1, kMostSide);
  return Cost{512 * 1024 + pixels * 4 * 2, fast ? 4 : 1};
}

// What a player's decoder keeps of its stream's pictures, charged where
// they are decoded at the size the decoder announces (a stream's header
// only lets the decoder begin), which the recorder decides whatever the
// window: the decoder's reference pictures and the picture it makes, and
// the picture converted for the window (about 7.5 bytes a pixel for H.264
// in all, measured with zur-live; a console took 7.7, a fast player 4.4).
// The decoder keeps `codecPictures` of them in its own 8-bit 4:2:0 layout
// (1.5 bytes a pixel each): by default two, as a stream of one reference
// needs (the one it refers to and the one it makes), 8 bytes a pixel in
// all; a stream that keeps many references, or a decoder with pictures of
// its own (xvid's, with their edges), says how many.
inline Cost pictures(std::int64_t width, std::int64_t height, std::int64_t codecPictures = 2) {
  constexpr std::int64_t kMostSide = 1 << 16;
  constexpr std::int64_t kMostPictures = 64;
  // The picture converted for the window and the one it shows.
  constexpr std::int64_t kShownBytesPerPixel = 5;
  const std::int64_t pixels = std::clamp<std::int64_t>(width < 0 ? -width : width, 0, kMostSide) *
                              std::clamp<std::int64_t>(height < 0 ? -height : height, 0, kMostSide);
  const std::int64_t kept = std::clamp<std::int64_t>(codecPictures, 0, kMostPictures);
  return Cost{pixels * kept * 3 / 2 + pixels * kShownBytesPerPixel, 0};
}

// A host lookup (":resolve:"), from the call that asks for it until the
// resolver answers or gives up, whether or not its control is still open:
// its thread's stack as the resolver uses it and the thread's own (32
// lookups waiting on a name server took 40 KiB each), the descriptor that
// brings the answer back and the resolver's socket.
inline constexpr Cost kHostLookup{64 * 1024, 2};

// A query waiting in its queue: its record and the page's texts kept in it
// (32,768 queries took 12.4 KiB each with a cookie of 4,096 bytes, 48 KiB
// with a cookie and a channel of 16 KiB each).
inline Cost query(std::string_view cookie, std::string_view channel) {
  const auto text = static_cast<std::int64_t>(cookie.size() + channel.size());
  return Cost{8 * 1024 + text * 3 / 2, 0};
}

// What an event object holds for each of its members (a property, the
// engine's or one a page named): the member's object with its allocation,
// and each of its places in the object's tables; its name's and text's
// bytes come on top. A property a page names is charged that, and its
// name's bytes, to the client that calls.
inline constexpr std::int64_t kEventMemberBytes = 160;
inline constexpr std::int64_t kEventTableNodeBytes = 64;

}  // namespace ks::com::cost
