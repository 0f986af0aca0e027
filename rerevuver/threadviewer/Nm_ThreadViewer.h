// One live stream shown in one window from a worker apartment's thread: the
// stream header and samples that its MatrixViewer2 conversation forwards
// wait in a queue (a key frame drops what waits before it), are decoded one
// at a time into the buffer the thread's viewers share, optionally analysed
// by the computer-vision core, copied into a Direct3D work surface of the
// window's size and presented into the window with a time and channel text
// overlay. Without pictures it paints a status screen with GDI.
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
#include "rerevuver/device/Nm_Device.h"
#include "cvcore/dewarp/VideoUndistorter.h"
#include "cvcore/schema/ImageProcessRecords.gen.h"
#include "cvcore/vision/DxVr_ComputerVisionCore.h"
#include "kscore/base/UConvContext.h"
#include "rerevuver/schema/LiveView.gen.h"

namespace ks {

// The tag of the marker that carries a recorder status text in a sample.
inline constexpr std::int32_t kMarkerStatusTag = 5;

class Nm_ThreadViewerSite;

class Nm_ThreadViewer : public MatrixDecoderSite, public DxVr_ComputerVisionSite {
 public:
  // Surface modes: what the decoder writes and the work surface holds.
  enum SurfaceMode : int { kNoSurface = 0, kYuy2Surface = 1, kRgbSurface = 2 };
  // Re-publishing modes of the options ":rtspsvr:" and ":htlssvr:".
  enum RepublishMode : int { kNoRepublish = 0, kRtsp = 1, kHttpLiveStreaming = 2 };

  // `site` (not owned) outlives the viewer.
  Nm_ThreadViewer(Nm_ThreadViewerSite& site, std::unique_ptr<NMInitThreadViewerRec> init);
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
  void markResize() { recreate_ = repaint_ = true; }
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

  // DxVr_ComputerVisionSite
  UConvContext& textConverter() override;
  void sendFeedback(std::unique_ptr<MQ_MediaFeedbackRec> rec) override;
  const DX_SetImageProcessRec* imageProcessConfig() override { return visionConfig_.get(); }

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
  const Nm_Device* device() const { return device_.get(); }
  int requestedSurfaceMode() const { return requestedMode_; }
  bool noRender() const { return noRender_; }
  int overlayMode() const { return overlayMode_; }
  int panoramaPreset() const { return panoPreset_; }
  const std::u16string& statusText() const { return statusText_; }
  const std::u16string& markerText() const { return markerText_; }
  const std::u16string& channelName() const { return channelName_; }
  const std::u16string& channelDescription() const { return channelDescription_; }
  const DxVr_ComputerVisionCore* visionCore() const { return vision_.get(); }
  const VideoUndistorter* dewarper() const { return dewarper_.get(); }
  std::size_t queuedSamples() const { return queue_.size(); }

 private:
  void releaseDevice();
  void checkDeviceSize();
  void checkRepublishSize();
  void ensureOutputBuffer();
  void updateAnalysisSize();
  void rebuildVision();
  void copyPicture();
  // Dewarps the decoded RGB picture into `scratch` at the destination size;
  // false when no panorama view or preset is in force (or it is disabled).
  bool dewarpInto(const std::uint8_t* picture, std::uint8_t* scratch, int scratchStride);
  void paintStatus();
  void drawOverlay();
  void openStreamProxy();
  void openJpegProxy();
  std::u16string resourceText(const std::string& code) const;

  Nm_ThreadViewerSite& site_;
  std::unique_ptr<NMInitThreadViewerRec> init_;
  win::HWND window_;
  Nm_DeviceGroup& group_;

  std::unique_ptr<MatrixDecoder> decoder_;
  bool decoderHasBuffer_ = false;
  int stride_ = 0;
  Nm_ComRef<Nm_Device> device_;
  std::unique_ptr<MediaSegmentRec> decodedHeader_;
  Nm_ComRef<win::IDirect3DSurface9> work_;

  bool recreate_ = true;
  bool repaint_ = true;
  bool geometryChanged_ = true;
  int requestedMode_ = kNoSurface;
  int currentMode_ = kNoSurface;
  int bufferGeneration_ = 0;

  std::string statusCode_;
  std::u16string statusText_;
  bool reset_ = false;
  std::u16string markerText_;

  int republishMode_ = kNoRepublish;
  bool jpeg_ = false;
  bool dummy_ = false;
  std::string options_;
  int panoPreset_ = 0;

  // The whole decoded picture is shown, at the device's size.
  int srcW_ = 0, srcH_ = 0;
  int dstW_ = 0, dstH_ = 0;
  bool noRender_ = false;
  int overlayMode_ = 0;
  std::int64_t lastSampleTime_ = 0;
  std::u16string channelName_;
  std::u16string channelDescription_;
  int lastDeviceW_ = 0, lastDeviceH_ = 0;

  std::unique_ptr<DX_SetImageProcessRec> visionConfig_;
  std::unique_ptr<DxVr_ComputerVisionCore> vision_;
  std::unique_ptr<UConvContext> textConverter_;
  std::unique_ptr<DX_PanoViewRec> panoView_;
  std::unique_ptr<VideoUndistorter> dewarper_;
  std::unique_ptr<DX_SetImageProcessRec> imageProcess_;
  std::unique_ptr<MQ_MRQInfoRec> visionStatus_;

  std::unique_ptr<MediaSegmentRec> pendingHeader_;
  std::deque<std::unique_ptr<MediaSampleRec>> queue_;
};

}  // namespace ks
