// Settings of the control's server, read the way the loader's settings are
// (environment, then the registry, then the user's own settings file, then
// settings.ini beside the program): the files once, and again when they
// change, so the bounds a page's every call meets cost it no file reads.
// Any thread.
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
//                                               command, a text it puts into an event object;
//                                               default 4096); a longer one is refused with
//                                               E_INVALIDARG
//   PageSidePixels     ZUR_PAGE_SIDE_PIXELS     the widest and tallest window a page may ask
//                                               for, in pixels (OpenLivePlayer's width and
//                                               height; default 4096); a larger one is
//                                               refused with E_INVALIDARG before anything
//                                               is made
//   PageProperties     ZUR_PAGE_PROPERTIES      properties a page may make on one event object
//                                               by a name of its own (default 16); one more, or
//                                               names and texts past PageTextChars together,
//                                               are refused with E_OUTOFMEMORY
//   HostLookupsPerClient ZUR_HOST_LOOKUPS_PER_CLIENT  host names of one client's controls
//                                               (all of its process's connections')
//                                               (":resolve:") being looked up at once
//                                               (default 16); one more OpenControl is
//                                               refused with E_OUTOFMEMORY
//   HostLookups        ZUR_HOST_LOOKUPS         the same over all clients (default 64)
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
#include <optional>
#include <string>
#include <string_view>

#include "kscore/settings/Settings.h"
#include "platform/text/Utf.h"

namespace ks {

namespace settings {
inline constexpr Setting kControlSnapshot{"ControlSnapshot", "ZUR_CONTROL_SNAPSHOT"};
inline constexpr Setting kControlSnapshotMs{"ControlSnapshotMs", "ZUR_CONTROL_SNAPSHOT_MS"};
inline constexpr Setting kControlEventsWaiting{"ControlEventsWaiting", "ZUR_CONTROL_EVENTS_WAITING"};
inline constexpr Setting kControlNamesOpen{"ControlNamesOpen", "ZUR_CONTROL_NAMES_OPEN"};
inline constexpr Setting kQueriesWaiting{"QueriesWaiting", "ZUR_QUERIES_WAITING"};
inline constexpr Setting kPageNameChars{"PageNameChars", "ZUR_PAGE_NAME_CHARS"};
inline constexpr Setting kPageTextChars{"PageTextChars", "ZUR_PAGE_TEXT_CHARS"};
inline constexpr Setting kPageProperties{"PageProperties", "ZUR_PAGE_PROPERTIES"};
inline constexpr Setting kPageSidePixels{"PageSidePixels", "ZUR_PAGE_SIDE_PIXELS"};
inline constexpr Setting kHostLookups{"HostLookups", "ZUR_HOST_LOOKUPS"};
inline constexpr Setting kHostLookupsPerClient{"HostLookupsPerClient", "ZUR_HOST_LOOKUPS_PER_CLIENT"};
}  // namespace settings

inline constexpr std::int64_t kDefaultControlSnapshotMs = 3000;

// A text longer than its bound: its characters, and the bound's.
struct TextPast {
  std::size_t length;
  std::size_t most;
};

// A bound of the server's: its setting, its default and what it counts.
struct DastrelBound {
  Setting setting;
  std::int64_t fallback;
  const char* unit;

  // The bound now, at least 1.
  std::size_t get() const { return static_cast<std::size_t>(Settings::count(setting, fallback, unit, 1)); }
  // For a bound of characters: how far `text` is past it now, or null.
  std::optional<TextPast> past(std::u16string_view text) const {
    const std::size_t most = get();
    // A character takes one UTF-16 unit or two: only a longer text can be
    // past the bound, and a page's text may run to megabytes.
    if (text.size() <= most) return std::nullopt;
    const std::size_t length = win::codePointCount(text);
    if (length <= most) return std::nullopt;
    return TextPast{length, most};
  }
  // What a page is told of `what`, a `kind` ("name", "text") past this
  // bound: "Cookie is 4097 characters long; a text a page gives may have
  // at most 4096 (PageTextChars)."
  std::string refusal(std::string_view what, const char* kind, const TextPast& past) const {
    return std::string(what) + " is " + std::to_string(past.length) + " characters long; a " + kind +
           " a page gives may have at most " + std::to_string(past.most) + " (" + setting.name + ").";
  }
  // What a page is told of `what`, a side of `pixels` past this bound:
  // "width is 16384 pixels; a window a page asks for may be at most 4096
  // pixels wide or tall (PageSidePixels)."
  std::string refusal(std::string_view what, std::int64_t pixels, std::size_t most) const {
    return std::string(what) + " is " + std::to_string(pixels) + " pixels; a window a page asks for may be at most " +
           std::to_string(most) + " pixels wide or tall (" + setting.name + ").";
  }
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
// A page reads the properties the control sets; one that notes something of
// its own on an event object notes a few things. What it notes, names and
// texts together, is held to PageTextChars.
inline constexpr DastrelBound kPageProperties{settings::kPageProperties, 16, "properties"};
// A player's window keeps its pixels, four bytes each, and its picture is
// scaled into them. The largest screen a page is shown on is 4K, 3840 by
// 2160 (4096 wide in the cinema format), turned either way: a player that
// fills it fits, and keeps at most 64 MiB. The window layer's own limit,
// 16384 a side, would let one player keep a gigabyte.
inline constexpr DastrelBound kPageSidePixels{settings::kPageSidePixels, 4096, "pixels"};
// A page looks up the names of the few recorders it shows as it loads; a
// lookup holds a thread of its own until the resolver answers or gives up
// (10 s by default when no name server answers).
inline constexpr DastrelBound kHostLookupsPerClient{settings::kHostLookupsPerClient, 16, "host lookups"};
inline constexpr DastrelBound kHostLookups{settings::kHostLookups, 64, "host lookups"};
}  // namespace bounds

}  // namespace ks
