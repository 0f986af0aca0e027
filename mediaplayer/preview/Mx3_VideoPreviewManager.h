// The per-thread registry of preview providers: one provider per path, made
// through the preview-provider registry on the first subscription and
// removed some time after its last listener left. Owned by the thread's
// context; used by that thread only, so it takes no lock.
#pragma once

#include <set>
#include <string>

#include "kscore/execution/UpdateLater.h"
#include "kscore/base/VariantAttribute.h"
#include "mediaplayer/interfaces/VideoPreview.h"

namespace ks {

class Mx3_VideoPreviewManager : public VideoPreviewManager, public UpdateLater {
 public:
  Mx3_VideoPreviewManager();
  ~Mx3_VideoPreviewManager() override;

  VideoPreviewProvider* getProvider(const std::string& path, VideoPreviewListener* listener, bool add) override;
  // The deferred removal of providers that lost their last listener.
  bool dispatchPending(Apartment& ap, CallQueue& queue) override;

 private:
  VariantAttributeMap providers_;  // "VidPrv::" + path
  std::set<std::string> pendingRemoval_;
};

}  // namespace ks
