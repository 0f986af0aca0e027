// Starts and stops SDL2 subsystems (video for the display, audio for wave
// output) under one lock, since SDL's own start-up is not safe to run from
// two threads at once. Any thread.
#pragma once

#include <cstdint>

namespace ks::win {

// SDL_INIT_* flags; true when the subsystem is running.
bool startSdlSubsystem(std::uint32_t flags);
void stopSdlSubsystem(std::uint32_t flags);

}  // namespace ks::win
