// The resource text of a rid in the active locale, as the "$res." tokens of
// scripts read it. Any thread may call it.
#pragma once

#include <string>

namespace ks {

// The text of `rid`; an empty answer leaves a "$res." token as written.
std::string resTextByRid(const std::string& rid);

}  // namespace ks
