// Text that came from a peer, as a log line or a console may show it. Any
// thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ks {

// How much of one peer text a line shows: a rejection reason or a name is
// far shorter; a megabyte of it would only bury the log.
inline constexpr std::size_t kLogTextLimit = 256;

// Control characters and the backslash escaped ("\n", "\x1b", "\\"), so a
// value cannot forge a line or a terminal sequence; past `limit` bytes of
// the text the rest is cut and counted ("... [1048320 more bytes]").
std::string logSafe(std::string_view text, std::size_t limit = kLogTextLimit);

}  // namespace ks
