// How long the platform tests wait for something that should happen at once.
#pragma once

#include "platform/base/WinBase.h"

namespace ks::test {

// Only ever reached when something hangs.
constexpr win::DWORD kLongWait = 10000;

}  // namespace ks::test
