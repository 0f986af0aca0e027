// What each thing a page's calls make the server keep is charged to the
// page's client (platform/com/Ledger.h), in bytes of memory and in
// descriptors. The figures follow the release build's resident memory as a
// page fills each kind (bench/bench_page_cost measures the whole), so the
// ledger tracks what the server really holds within a small factor, never
// far below it; the table of bounds in Dastrel/README.md lists them. Any
// thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "platform/com/Ledger.h"

namespace ks::pagecost {

// The control itself: its window's pixels (500 x 500, 4 bytes each; 40
// controls took 38 MiB), its event queue and its tables.
inline constexpr com::Cost kTavrel{1024 * 1024, 0};
// An event manager with its recorder connection: the socket and its
// buffers, the loader's shell and records around it (512 took 4.3 MiB and
// 512 sockets).
inline constexpr com::Cost kControl{16 * 1024, 1};
// A query queue: the query's conversation (512 took 1.1 MiB), and the
// connection it makes to the recorder once the login is through.
inline constexpr com::Cost kQueryQueue{8 * 1024, 1};
// The simple console: its window (the control's client area), its player
// with the pictures of a 704 x 576 channel, the apartment the macro runs in
// (a thread, its stack and its loop, which has three descriptors), the
// start-up script that apartment reads and its recorder connections (a
// console playing such a channel took 16 MiB beside its Tavrel).
inline constexpr com::Cost kConsole{16 * 1024 * 1024, 5};

// A live player of `width` x `height` (as the window layer clamps them):
// its window's pixels and the picture it draws into, 4 bytes a pixel each
// (64 players of 640 x 480 took 1.4 MiB each before any picture came), its
// conversation and decoder, and its media connection. A fast player has a
// loop of its own on its apartment's thread: three descriptors more (64
// took 192).
inline com::Cost player(std::int64_t width, std::int64_t height, bool fast) {
  constexpr std::int64_t kMostSide = 16384;
  const std::int64_t pixels =
      std::clamp<std::int64_t>(width, 1, kMostSide) * std::clamp<std::int64_t>(height, 1, kMostSide);
  return com::Cost{512 * 1024 + pixels * 4 * 2, fast ? 4 : 1};
}

// What a player's decoder keeps of its stream's pictures once the stream's
// header (or its first picture) gives their size, which the recorder
// decides whatever the window: the decoder's reference pictures and the
// picture it makes, and the picture converted for the window (about 7.5
// bytes a pixel for H.264 in all, measured with zur-live).
inline com::Cost pictures(std::int64_t width, std::int64_t height) {
  constexpr std::int64_t kMostSide = 1 << 16;
  const std::int64_t pixels = std::clamp<std::int64_t>(width < 0 ? -width : width, 0, kMostSide) *
                              std::clamp<std::int64_t>(height < 0 ? -height : height, 0, kMostSide);
  return com::Cost{pixels * 8, 0};
}

// A query waiting in its queue: its record and the page's texts kept in it
// (32,768 queries took 12.4 KiB each with a cookie of 4,096 bytes, 48 KiB
// with a cookie and a channel of 16 KiB each).
inline com::Cost query(std::string_view cookie, std::string_view channel) {
  const auto text = static_cast<std::int64_t>(cookie.size() + channel.size());
  return com::Cost{8 * 1024 + text * 3 / 2, 0};
}

}  // namespace ks::pagecost
