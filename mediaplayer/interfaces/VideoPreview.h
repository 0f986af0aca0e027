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
#include "platform/msg/Msg.h"

namespace ks {

class VideoPreviewListener;
class VideoPreviewManager;

// Kept by a listener for a provider that shows its pictures on the screen
// itself and so must follow the listener's window: told when the window
// has moved or changed size. Owned by the provider; called on the
// listener's thread.
class VideoPreviewMoveSink {
 public:
  virtual ~VideoPreviewMoveSink() = default;
  virtual void windowMoved(VideoPreviewListener& listener) = 0;
};

// The viewer side; only providers call it, on the viewer's thread.
class VideoPreviewListener {
 public:
  virtual ~VideoPreviewListener() = default;
  virtual void previewFormat(std::int32_t width, std::int32_t height) = 0;
  virtual void previewPicture(const std::uint8_t* data, std::int32_t stride) = 0;
  virtual std::int32_t previewWidth() { return 0; }
  virtual std::int32_t previewHeight() { return 0; }
  virtual void previewStopped() {}
  // The window the pictures are shown in; 0 when there is none.
  virtual win::HWND previewWindow() { return 0; }
  // The sink the provider wants told of the window's moves (null: none any
  // more). The listener forgets it when it leaves the provider.
  virtual void setMoveSink(VideoPreviewMoveSink* sink) { (void)sink; }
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
