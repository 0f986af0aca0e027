// Text that came from a peer, as a log line may show it. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace ks {

// Control characters and the backslash escaped ("\n", "\x1b", "\\"), so a
// value cannot forge a line or a terminal sequence.
std::string logSafe(std::string_view text);

}  // namespace ks
