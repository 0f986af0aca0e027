// Settings of the control's server, read the way the loader's settings are
// (environment, then the registry, then the user's own settings file, then
// settings.ini beside the program) at every use. Any thread.
//
//   ControlSnapshot    ZUR_CONTROL_SNAPSHOT     where snapshots of the newest control's
//                                               window go (PNG, or PPM for a ".ppm" name),
//                                               written for the user alone (mode 0600);
//                                               unset: without a screen, tavrel.png in
//                                               $XDG_RUNTIME_DIR, else in $APPDATA/Vantorel;
//                                               on a screen, none
//   ControlSnapshotMs  ZUR_CONTROL_SNAPSHOT_MS  time between snapshots (default 3000)
//
// The bounds of what a page's calls can make one Tavrel hold (the table in
// Dastrel/README.md lists them with what the page gets past each); each at
// least 1, a value that is not (0, a word) said once and its default used:
//
//   ControlEventsWaiting ZUR_CONTROL_EVENTS_WAITING  events of one Tavrel waiting for
//                                               its page and sinks (default 1000); past
//                                               it the oldest are dropped, counted in
//                                               one WARN
//   ControlNamesOpen   ZUR_CONTROL_NAMES_OPEN   controls, live players and query queues one
//                                               Tavrel holds open, together (default 128);
//                                               one more is refused with E_OUTOFMEMORY
//   QueriesWaiting     ZUR_QUERIES_WAITING      queries of one query queue waiting for their
//                                               turn (default 64); one more is refused with
//                                               E_OUTOFMEMORY
//   PageNameChars      ZUR_PAGE_NAME_CHARS      the longest name a page may give a control,
//                                               a player, a query queue or a page function
//                                               (default 1024); a longer one is refused
//                                               with E_INVALIDARG
//   PageTextChars      ZUR_PAGE_TEXT_CHARS      the longest other text a page may give (a host,
//                                               an account, options, a channel, a cookie, a
//                                               command; default 4096); a longer one is
//                                               refused with E_INVALIDARG
//
// Characters are counted as Unicode code points, as a page's author counts
// them: a letter outside the Basic Multilingual Plane (an emoji) is one,
// though UTF-16 gives it two units.
//
// The idle time before the server ends is the object model's IdleShutdownMs
// (platform/com/ComSettings.h); the handshake text is HandshakeKey
// (controlcenter/Handshake.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kscore/settings/Settings.h"

namespace ks {

namespace settings {
inline constexpr Setting kControlSnapshot{"ControlSnapshot", "ZUR_CONTROL_SNAPSHOT"};
inline constexpr Setting kControlSnapshotMs{"ControlSnapshotMs", "ZUR_CONTROL_SNAPSHOT_MS"};
inline constexpr Setting kControlEventsWaiting{"ControlEventsWaiting", "ZUR_CONTROL_EVENTS_WAITING"};
inline constexpr Setting kControlNamesOpen{"ControlNamesOpen", "ZUR_CONTROL_NAMES_OPEN"};
inline constexpr Setting kQueriesWaiting{"QueriesWaiting", "ZUR_QUERIES_WAITING"};
inline constexpr Setting kPageNameChars{"PageNameChars", "ZUR_PAGE_NAME_CHARS"};
inline constexpr Setting kPageTextChars{"PageTextChars", "ZUR_PAGE_TEXT_CHARS"};
}  // namespace settings

inline constexpr std::int64_t kDefaultControlSnapshotMs = 3000;

// A bound of the server's: its setting, its default and what it counts.
struct DastrelBound {
  Setting setting;
  std::int64_t fallback;
  const char* unit;

  // The bound now, at least 1.
  std::size_t get() const { return static_cast<std::size_t>(Settings::count(setting, fallback, unit, 1)); }
};

namespace bounds {
// A page stopped for a minute, the longest a call to it may wait, with a
// recorder that sends several events a second.
inline constexpr DastrelBound kControlEventsWaiting{settings::kControlEventsWaiting, 1000, "events"};
// A page shows the channels of a few recorders, each with a control and a
// query queue: 64 players fill the largest matrix a page lays out.
inline constexpr DastrelBound kControlNamesOpen{settings::kControlNamesOpen, 128,
                                                "controls, players and query queues"};
// A page queries as it loads, perhaps once for each channel of a recorder;
// the queries run one after the other.
inline constexpr DastrelBound kQueriesWaiting{settings::kQueriesWaiting, 64, "queries"};
// Names of functions and controls run to tens of characters; the control
// keeps each name for as long as what it names is open.
inline constexpr DastrelBound kPageNameChars{settings::kPageNameChars, 1024, "characters"};
// Hosts, accounts, channels, option words and cookies run to tens of
// characters; a host name has at most 253. A query's cookie goes to the
// recorder and back with each of its batches.
inline constexpr DastrelBound kPageTextChars{settings::kPageTextChars, 4096, "characters"};
}  // namespace bounds

}  // namespace ks
