// One live stream shown in one window from a worker apartment's thread: the
// stream header and samples that its MatrixViewer2 conversation forwards
// wait in a queue (a key frame drops what waits before it), are decoded one
// at a time into the buffer the thread's viewers share, optionally analysed
// by the computer-vision core, copied into a Direct3D work surface of the
// window's size and presented into the window with a time and channel text
// overlay. Without pictures it paints a status screen with GDI.
//
// The viewer holds the queue, the decoder and its output buffer, and the
// status; its parts hold the rest: the options (Nm_ViewerOptions), the
// device and work surface with the resize (Nm_ViewerSurface), dewarping
// (Nm_ViewerDewarp), the vision (Nm_ViewerVision), the overlay
// (Nm_TimeOverlay) and re-publishing (Nm_Republishing).
//
// Owned by its site (an Nm_Thread, or a preview on a conversation's
// thread) and used only on that site's thread. The window belongs to the
// conversation's thread: the viewer draws into it but never sends it
// messages.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "domainschema/GeometryRecords.gen.h"
#include "domainschema/MediaQuery.gen.h"
#include "domainschema/MediaRecords.gen.h"
#include "mediaplayer/interfaces/MatrixDecoder.h"
#include "cvcore/schema/ImageProcessRecords.gen.h"
#include "cvcore/vision/DxVr_ComputerVisionCore.h"
#include "kscore/base/UConvContext.h"
#include "rerevuver/dibpaint/Nm_StatusLine.h"
#include "rerevuver/schema/LiveView.gen.h"
#include "rerevuver/threadviewer/Nm_ViewerDewarp.h"
#include "rerevuver/threadviewer/Nm_ViewerOptions.h"
#include "rerevuver/threadviewer/Nm_ViewerSurface.h"
#include "rerevuver/threadviewer/Nm_ViewerVision.h"

namespace ks {

// The tag of the marker that carries a recorder status text in a sample.
inline constexpr std::int32_t kMarkerStatusTag = 5;

class Nm_ThreadViewerSite;

class Nm_ThreadViewer : public MatrixDecoderSite, public DxVr_ComputerVisionSite {
 public:
  using SurfaceMode = Nm_SurfaceMode;
  using RepublishMode = Nm_RepublishMode;
  using OverlayMode = Nm_OverlayMode;
  using enum Nm_SurfaceMode;
  using enum Nm_RepublishMode;
  using enum Nm_OverlayMode;

  // `site` (not owned) outlives the viewer. `pictures`: what the decoded
  // pictures are charged to, its conversation's (null: nobody).
  Nm_ThreadViewer(Nm_ThreadViewerSite& site, std::unique_ptr<NMInitThreadViewerRec> init,
                  std::shared_ptr<com::SharedCharge> pictures);
  ~Nm_ThreadViewer() override;
  Nm_ThreadViewer(const Nm_ThreadViewer&) = delete;
  Nm_ThreadViewer& operator=(const Nm_ThreadViewer&) = delete;

  const std::string& name() const { return init_->Name; }

  // Queueing, as records arrive. A header replaces one still pending and
  // drops the samples waiting; a key frame drops the samples before it.
  void queueSegment(std::unique_ptr<MediaSegmentRec> header);
  void queueSample(std::unique_ptr<MediaSampleRec> sample);
  // The start of a dispatch pass: a pending reset, a pending header; true
  // when samples wait (else the viewer renders and is done for the pass).
  bool beginPass();
  // Decodes and renders the oldest waiting sample; false when none waited.
  bool step();

  // The apartment verbs.
  void markResize() {
    surface_.markResize();
    repaint_ = true;
  }
  void markRepaint() { repaint_ = true; }
  void setStatusMessage(const std::string& code);
  void setGeneralValue(const std::string& name, const std::string& value);
  void reset();
  void setOptions(const std::string& options);
  void setOverlayOptions(const std::string& options);

  // MatrixDecoderSite
  void decodedMediaSegment(std::unique_ptr<MediaSegmentRec> segment) override;
  void decodedMediaSample() override;
  std::int32_t outputFormatFlags() override;
  void markerSample(const MR_MarkerRec& marker) override;
  std::shared_ptr<com::SharedCharge> pictureCharge() override { return pictures_; }

  // DxVr_ComputerVisionSite
  UConvContext& textConverter() override;
  void sendFeedback(std::unique_ptr<MQ_MediaFeedbackRec> rec) override;
  const DX_SetImageProcessRec* imageProcessConfig() override { return vision_.config(); }

  virtual void applyImageProcess(std::unique_ptr<DX_SetImageProcessRec> rec);
  virtual void setImageProcess(std::unique_ptr<NMSetImageProcessRec> rec);
  virtual void applyPanoView(std::unique_ptr<DX_PanoViewRec> rec);
  virtual void setPanoView(std::unique_ptr<NMSetPanoViewRec> rec);
  virtual void setRequestInfo(std::unique_ptr<MQ_MRQInfoRec> rec);
  virtual void applySegment(std::unique_ptr<MediaSegmentRec> header);
  // The sample is the viewer's and is deleted at the end.
  virtual void decodeOne(std::unique_ptr<MediaSampleRec> sample, std::int32_t flag);

  void render();

  // For observers on the same thread.
  const MatrixDecoder* decoder() const { return decoder_.get(); }
  const Nm_Device* device() const { return surface_.device(); }
  SurfaceMode requestedSurfaceMode() const { return requestedMode_; }
  bool noRender() const { return options_.noRender; }
  OverlayMode overlayMode() const { return options_.overlay; }
  int panoramaPreset() const { return options_.panoramaPreset; }
  const std::u16string& statusText() const { return status_.text(); }
  const std::u16string& markerText() const { return marker_.text(); }
  const std::u16string& channelName() const { return overlay_.channelName(); }
  const std::u16string& channelDescription() const { return overlay_.channelDescription(); }
  const DxVr_ComputerVisionCore* visionCore() const { return vision_.core(); }
  const VideoUndistorter* dewarper() const { return dewarp_.dewarper(); }
  std::size_t queuedSamples() const { return queue_.size(); }

 private:
  // A decoder whose pictures were refused goes at once, with what it holds,
  // and the site is told.
  void dropRefusedDecoder();
  void checkDeviceSize();
  void checkRepublishSize();
  void ensureOutputBuffer();
  void updateAnalysisSize();
  void rebuildVision();
  void copyPicture();
  void paintStatus();

  Nm_ThreadViewerSite& site_;
  std::unique_ptr<NMInitThreadViewerRec> init_;
  const std::shared_ptr<com::SharedCharge> pictures_;
  Nm_DeviceGroup& group_;

  // The decoder of the current header and its output in the shared buffer.
  std::unique_ptr<MatrixDecoder> decoder_;
  bool decoderHasBuffer_ = false;
  int stride_ = 0;
  int bufferGeneration_ = 0;
  std::unique_ptr<MediaSegmentRec> decodedHeader_;
  SurfaceMode requestedMode_ = kNoSurface;

  bool repaint_ = true;
  bool reset_ = false;
  Nm_StatusLine status_;  // "VMsg"
  Nm_StatusLine marker_;  // a recorder's status marker

  Nm_ViewerOptions options_;
  Nm_ViewerSurface surface_;
  Nm_ViewerDewarp dewarp_;
  Nm_ViewerVision vision_;
  Nm_TimeOverlay overlay_;
  std::unique_ptr<UConvContext> textConverter_;

  std::unique_ptr<MediaSegmentRec> pendingHeader_;
  std::deque<std::unique_ptr<MediaSampleRec>> queue_;
};

}  // namespace ks
