#include "platform/base/SdlSubsystems.h"

#include <SDL.h>

#include <mutex>

namespace ks::win {
namespace {
std::mutex& sdlLock() {
  static std::mutex* m = new std::mutex;  // never destroyed: threads may stop SDL late
  return *m;
}
}  // namespace

bool startSdlSubsystem(std::uint32_t flags) {
  std::lock_guard<std::mutex> lock(sdlLock());
  return SDL_InitSubSystem(flags) == 0;
}

void stopSdlSubsystem(std::uint32_t flags) {
  std::lock_guard<std::mutex> lock(sdlLock());
  SDL_QuitSubSystem(flags);
}

}  // namespace ks::win
