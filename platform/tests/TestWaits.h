// How long the platform tests wait for something that should happen at once.
#pragma once

#include "platform/base/WinBase.h"

namespace ks::test {

// Only ever reached when something hangs: long enough for a machine whose
// every core is taken to start a sanitized child and let it run.
constexpr win::DWORD kLongWait = 60000;

}  // namespace ks::test
