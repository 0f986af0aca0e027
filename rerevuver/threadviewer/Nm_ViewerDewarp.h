// How a thread viewer dewarps a fisheye picture on its way into the work
// surface: the panorama view set by SetPanoView (or a preset of the
// options) and the dewarper built for it, kept while view and sizes stay.
//
// Owned by its thread viewer; used on the viewer's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "cvcore/dewarp/VideoUndistorter.h"
#include "cvcore/schema/ImageProcessRecords.gen.h"

namespace ks {

class Nm_ViewerDewarp {
 public:
  void setView(std::unique_ptr<DX_PanoViewRec> view) { view_ = std::move(view); }
  // A view set or a preset in force: the decoder must give RGB pictures.
  bool wanted(int preset) const { return hasView() || preset != 0; }

  // Dewarps the `srcW` x `srcH` RGB picture into `out` at `dstW` x `dstH`;
  // false (nothing written) when no view or preset is in force, or the
  // dewarper cannot build the view.
  bool into(const std::uint8_t* picture, int stride, int srcW, int srcH, std::uint8_t* out, int outStride, int dstW,
            int dstH, int preset);

  const VideoUndistorter* dewarper() const { return dewarper_.get(); }
  void reset() {
    dewarper_.reset();
    view_.reset();
  }

 private:
  bool hasView() const { return view_ && !view_->PanoView.empty(); }

  std::unique_ptr<DX_PanoViewRec> view_;
  std::unique_ptr<VideoUndistorter> dewarper_;
};

}  // namespace ks
