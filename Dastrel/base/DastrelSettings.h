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
//   ControlEventsWaiting ZUR_CONTROL_EVENTS_WAITING  events of one control waiting for
//                                               its page and sinks (default 1000); past
//                                               it the oldest are dropped, counted in
//                                               one WARN
//   PageNameChars      ZUR_PAGE_NAME_CHARS      the longest name a page may give a control,
//                                               a player, a query queue or a page function
//                                               (default 1024); a longer one is refused
//                                               with E_INVALIDARG
//
// The idle time before the server ends is the object model's IdleShutdownMs
// (platform/com/ComSettings.h); the handshake text is HandshakeKey
// (controlcenter/Handshake.h).
#pragma once

#include <cstdint>
#include <string>

#include "kscore/settings/Settings.h"

namespace ks {

namespace settings {
inline constexpr Setting kControlSnapshot{"ControlSnapshot", "ZUR_CONTROL_SNAPSHOT"};
inline constexpr Setting kControlSnapshotMs{"ControlSnapshotMs", "ZUR_CONTROL_SNAPSHOT_MS"};
inline constexpr Setting kControlEventsWaiting{"ControlEventsWaiting", "ZUR_CONTROL_EVENTS_WAITING"};
inline constexpr Setting kPageNameChars{"PageNameChars", "ZUR_PAGE_NAME_CHARS"};
}  // namespace settings

inline constexpr std::int64_t kDefaultControlSnapshotMs = 3000;
// A page stopped for a minute, the longest a call to it may wait, with a
// recorder that sends several events a second.
inline constexpr std::int64_t kDefaultControlEventsWaiting = 1000;
// Names of functions and controls run to tens of characters; the control
// keeps each name for as long as what it names is open.
inline constexpr std::int64_t kDefaultPageNameChars = 1024;

}  // namespace ks
