// Preview streams: a key sample names a local preview source by a path
// ("/preview/cap/<capture>/..."); one provider per path serves every viewer
// that listens to it. The manager is per thread (see videoPreviewManager);
// a provider may be shared with other threads through its listeners, so
// its listener set is changed under its own mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "kscore/base/KsMutex.h"

namespace ks {

class VideoPreviewManager;

// The viewer side; only providers call it.
class VideoPreviewListener {
 public:
  virtual ~VideoPreviewListener() = default;
  virtual void previewFormat(std::int32_t width, std::int32_t height) = 0;
  virtual void previewPicture(const std::uint8_t* data, std::int32_t stride) = 0;
  virtual std::int32_t previewWidth() { return 0; }
  virtual std::int32_t previewHeight() { return 0; }
  virtual void previewStopped() {}
};

// A preview source; made by a factory of the preview-provider registry and
// owned by the manager of the thread that subscribed first.
class VideoPreviewProvider {
 public:
  VideoPreviewProvider();
  virtual ~VideoPreviewProvider();
  VideoPreviewProvider(const VideoPreviewProvider&) = delete;
  VideoPreviewProvider& operator=(const VideoPreviewProvider&) = delete;

  // Called once, right after creation.
  virtual void attach(VideoPreviewManager* manager) = 0;
  // With the mutex held, after a listener was inserted.
  virtual void listenerAdded(VideoPreviewListener* listener) = 0;
  // Non-zero while the provider is needed although nobody listens.
  virtual std::int32_t inUse() = 0;
  // With the mutex held, after every insertion or removal.
  virtual void listenersChanged() = 0;
  KsMutex& mutex() { return *mutex_; }

  // Inserts (add) or removes the listener; the count afterwards.
  std::size_t updateListener(VideoPreviewListener* listener, bool add);
  std::size_t listenerCount();

  std::string path;

 protected:
  std::set<VideoPreviewListener*> listeners_;

 private:
  std::unique_ptr<KsMutex> mutex_;
};

class VideoPreviewManager {
 public:
  virtual ~VideoPreviewManager() = default;
  // The provider of the path (created on the first subscription), or null.
  virtual VideoPreviewProvider* getProvider(const std::string& path, VideoPreviewListener* listener, bool add) = 0;
};

// The calling thread's manager, created on its first call and deleted with
// the thread's context.
VideoPreviewManager& videoPreviewManager();

}  // namespace ks
