/*
 * Hands out preview providers by path and counts their listeners. A first subscription creates the
 * provider; when the count falls to zero, the path is queued and an update requested, and
 * dispatchPending later decides whether the provider really goes. The manager's maps need no lock,
 * but a provider's listener set is guarded by its own mutex.
 */
#include "mediaplayer/preview/Mx3_VideoPreviewManager.h"

#include "mediaplayer/common/MediaPlayerLog.h"
#include "mediaplayer/common/ThreadObject.h"
#include "mediaplayer/interfaces/DecoderFactories.h"

namespace ks {
namespace {

constexpr std::uint32_t kRemoveProviders = 1;
constexpr char kCapturePrefix[] = "/preview/cap/";

std::string keyOf(const std::string& path) { return "VidPrv::" + path; }

}  // namespace

VideoPreviewProvider::VideoPreviewProvider() : mutex_(newMutex()) {}
VideoPreviewProvider::~VideoPreviewProvider() = default;

// Both hooks run with the mutex held and after the set has changed. The returned count is taken
// under the same lock.
std::size_t VideoPreviewProvider::updateListener(VideoPreviewListener* listener, bool add) {
  KsMutexGuard guard(mutex());
  if (add) {
    listeners_.insert(listener);
    listenerAdded(listener);
  } else {
    listeners_.erase(listener);
  }
  listenersChanged();
  return listeners_.size();
}

std::size_t VideoPreviewProvider::listenerCount() {
  KsMutexGuard guard(mutex());
  return listeners_.size();
}

Mx3_VideoPreviewManager::Mx3_VideoPreviewManager() = default;

Mx3_VideoPreviewManager::~Mx3_VideoPreviewManager() {
  pendingRemoval_.clear();
  providers_.clear();
}

VideoPreviewProvider* Mx3_VideoPreviewManager::getProvider(const std::string& path, VideoPreviewListener* listener,
                                                           bool add) {
  const std::string key = keyOf(path);
  VideoPreviewProvider* provider = providers_.findObject<VideoPreviewProvider>(key);
  if (!provider) {
    // Unsubscribing never creates a provider, and other paths are refused. sizeof counts the
    // terminating zero, hence the - 1.
    if (!add || path.compare(0, sizeof kCapturePrefix - 1, kCapturePrefix) != 0) return nullptr;
    const std::string rest = path.substr(sizeof kCapturePrefix - 1);
    // The name ends at the next slash: "/preview/cap/cam1/0" gives "cam1". Without a slash, find
    // returns npos and the whole rest is taken.
    const std::string capture = rest.substr(0, rest.find('/'));
    std::unique_ptr<VideoPreviewProvider> made = VideoPreviewProviderFactoryManager::instance().create(capture);
    if (!made) return nullptr;
    provider = made.get();
    provider->path = path;
    provider->attach(this);
    providers_.put(key, std::move(made));
  }
  // The provider is not destroyed here, because its pointer is still returned to the caller below.
  if (provider->updateListener(listener, add) == 0) {
    pendingRemoval_.insert(path);
    requestUpdate(kRemoveProviders);
  }
  return provider;
}

bool Mx3_VideoPreviewManager::dispatchPending(Apartment&, CallQueue&) {
  if (!takeRequest(kRemoveProviders)) return false;
  for (const std::string& path : pendingRemoval_) {
    LOG4CPLUS_INFO(mediaPlayerLogger(), "[vpw] remove provider: " << path);
    const std::string key = keyOf(path);
    VideoPreviewProvider* provider = providers_.findObject<VideoPreviewProvider>(key);
    // A viewer may have subscribed again since the removal was scheduled;
    // its provider must stay.
    if (provider && provider->listenerCount() == 0 && provider->inUse() == 0) providers_.set(key, nullptr);
  }
  pendingRemoval_.clear();
  return true;
}

VideoPreviewManager& videoPreviewManager() {
  return threadObject<Mx3_VideoPreviewManager>("Mx3_VideoPreviewManager");
}

}  // namespace ks
