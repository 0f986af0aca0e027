// How long the platform tests wait for something that should happen at once.
#pragma once

#include "platform/base/WinBase.h"

namespace ks::test {

// Only ever reached when something hangs. A child program of a sanitized
// build takes tens of seconds to start on a machine whose every core is
// busy.
constexpr win::DWORD kLongWait = 60000;

}  // namespace ks::test
