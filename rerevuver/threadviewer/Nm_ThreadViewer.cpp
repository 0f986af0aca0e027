#include "rerevuver/threadviewer/Nm_ThreadViewer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kscore/base/AssertionException.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "mediaplayer/common/MediaRecords.h"
#include "nvrshared/LocalConsoleSettings.h"
#include "platform/gfx/window/Window.h"
#include "platform/imaging/ColorConvert.h"
#include "platform/imaging/Resize.h"
#include "platform/text/Utf.h"
#include "qcfloader/resources/ResManager.h"
#include "rerevuver/threadviewer/Nm_ThreadViewerSite.h"
#include "rerevuver/base/RerEvuverLog.h"
#include "rerevuver/threadviewer/Nm_Republishing.h"

namespace ks {
namespace {

constexpr int kMinDeviceSide = 32;
constexpr int kFallbackWidth = 320;
constexpr int kFallbackHeight = 240;
constexpr int kRepublishWidth = 320;
constexpr int kRepublishHeight = 240;
constexpr int kOverlayMinWidth = 160;
constexpr int kOverlaySmallFontBelow = 320;
constexpr std::int32_t kVerbStopVision = 1;

bool has(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// Largest BufferSize over the regions: that of object detection where a
// region has it, else that of motion detection.
std::int64_t pixelBudget(const DX_SetImageProcessRec* config) {
  std::int64_t budget = 0;
  if (!config) return 0;
  for (ImageProcessRec* region : config->ImageProcess) {
    if (!region) continue;
    std::int64_t size = 0;
    if (region->IP_ObjDetection)
      size = region->IP_ObjDetection->BufferSize;
    else if (region->IP_SoftMotion)
      size = region->IP_SoftMotion->BufferSize;
    budget = std::max(budget, size);
  }
  return budget;
}

}  // namespace

Nm_ThreadViewer::Nm_ThreadViewer(Nm_ThreadViewerSite& site, std::unique_ptr<NMInitThreadViewerRec> init)
    : site_(site),
      init_(std::move(init)),
      window_(static_cast<win::HWND>(init_->HWnd)),
      group_(site.deviceGroup()) {}

Nm_ThreadViewer::~Nm_ThreadViewer() {
  queue_.clear();
  pendingHeader_.reset();
  dewarper_.reset();
  visionStatus_.reset();
  imageProcess_.reset();
  panoView_.reset();
  vision_.reset();
  visionConfig_.reset();
  work_.reset();
  device_.reset();
  decodedHeader_.reset();
  decoder_.reset();
}

std::u16string Nm_ThreadViewer::resourceText(const std::string& code) const {
  return resManager().wideTextByRid("Player." + code);
}

void Nm_ThreadViewer::queueSegment(std::unique_ptr<MediaSegmentRec> header) {
  pendingHeader_ = std::move(header);
  queue_.clear();
}

void Nm_ThreadViewer::queueSample(std::unique_ptr<MediaSampleRec> sample) {
  // Nothing before a key frame is needed to decode it.
  if (sample->F == 0) queue_.clear();
  queue_.push_back(std::move(sample));
}

void Nm_ThreadViewer::releaseDevice() {
  work_.reset();
  currentMode_ = kNoSurface;
  device_.reset();
}

bool Nm_ThreadViewer::beginPass() {
  if (reset_) {
    reset_ = false;
    repaint_ = true;
    work_.reset();
    requestedMode_ = kNoSurface;
    releaseDevice();
    markerText_.clear();
    decoder_.reset();
    decoderHasBuffer_ = false;
    decodedHeader_.reset();
    vision_.reset();
    visionStatus_.reset();
  }
  if (pendingHeader_) applySegment(std::move(pendingHeader_));
  if (!queue_.empty()) return true;
  render();
  return false;
}

bool Nm_ThreadViewer::step() {
  if (queue_.empty()) return false;
  std::unique_ptr<MediaSampleRec> sample = std::move(queue_.front());
  queue_.pop_front();
  decodeOne(std::move(sample), 0);
  render();
  return true;
}

void Nm_ThreadViewer::applySegment(std::unique_ptr<MediaSegmentRec> header) {
  std::unique_ptr<MX_DecodeStreamRec> config = MX_DecodeStreamRec::create();
  config->Id = init_->Name;
  config->VideoCodingType = header->VcType;
  config->MediaSegment.reset(std::move(header));
  bufferGeneration_ = 0;
  requestedMode_ = kNoSurface;
  // The old decoder goes first: the new one may announce its output while
  // it opens, and that must not reach the old one.
  decoder_.reset();
  decoderHasBuffer_ = false;
  decoder_ = site_.createDecoder(std::move(config), this);
  ensureOutputBuffer();
  updateAnalysisSize();
  if (!noRender_ && device_ && decoder_) decoder_->setOutputSize(device_->width(), device_->height());
}

void Nm_ThreadViewer::decodeOne(std::unique_ptr<MediaSampleRec> sample, std::int32_t flag) {
  if (noRender_ && !vision_ && republishMode_ == kNoRepublish && !jpeg_ && !dummy_) return;
  if (decoder_) {
    if (vision_) vision_->noteSampleTime(*sample);
    ensureOutputBuffer();
    decoder_->decodeSample(*sample, flag);
    lastSampleTime_ = sample->T;
    return;
  }
  if (sample->F == 200 && sample->Marker) {
    markerSample(*sample->Marker);
    return;
  }
  LOG4CPLUS_INFO(rerevuverLogger(), "dropping sample: " << sample->T << ", sz: " << sample->body.size()
                                                        << ", allow: " << requestedMode_);
}

std::int32_t Nm_ThreadViewer::outputFormatFlags() {
  const bool pano = (panoView_ && !panoView_->PanoView.empty()) || panoPreset_ != 0;
  return pano ? kOutputRgb : 0;
}

void Nm_ThreadViewer::decodedMediaSegment(std::unique_ptr<MediaSegmentRec> segment) {
  if (!segment->RawVideo) return;
  decodedHeader_ = std::move(segment);
  const std::string& format = decodedHeader_->RawVideo->Format;
  if (format == "YUY2/C2")
    requestedMode_ = kYuy2Surface;
  else if (format == "RGB/C3" || format == "RGB888/C3")
    requestedMode_ = kRgbSurface;
  if (decoder_) decoder_->setOutputBuffer(nullptr, 0);
  decoderHasBuffer_ = false;
  geometryChanged_ = true;
  ensureOutputBuffer();
}

void Nm_ThreadViewer::ensureOutputBuffer() {
  if (!decoder_) return;
  if (requestedMode_ == kNoSurface) {
    decoder_->setOutputBuffer(nullptr, 0);
    decoderHasBuffer_ = false;
    return;
  }
  if (!decodedHeader_) return;
  if (decoderHasBuffer_ && bufferGeneration_ == group_.bufferGeneration()) return;
  rebuildVision();
  const RawVideoRec& raw = *decodedHeader_->RawVideo;
  const std::int64_t width = std::max(0, raw.Width);
  const std::int64_t height = std::max(0, raw.Height);
  const std::int64_t stride = requestedMode_ == kYuy2Surface ? ((width + 1) & ~std::int64_t{1}) * 2
                                                             : (width * 3 + 3) / 4 * 4;
  const std::size_t size = static_cast<std::size_t>(stride * height);
  std::uint8_t* buffer = group_.reserveDecodeBuffer(size);
  stride_ = static_cast<int>(stride);
  decoder_->setOutputBuffer(buffer, stride_, group_.decodeBufferSize());
  decoderHasBuffer_ = true;
  bufferGeneration_ = group_.bufferGeneration();
}

void Nm_ThreadViewer::updateAnalysisSize() {
  if (!noRender_ || !decoder_) return;
  const std::int64_t budget = pixelBudget(visionConfig_.get());
  int width = 0, height = 0;
  if (decodedHeader_ && decodedHeader_->RawVideo) {
    const std::int64_t w = decodedHeader_->RawVideo->Width, h = decodedHeader_->RawVideo->Height;
    // A header without a picture size leaves nothing to scale.
    if (w > 0 && h > 0) {
      const double s = std::sqrt(static_cast<double>(budget) / static_cast<double>(w * h));
      width = static_cast<int>(s * static_cast<double>(w));
      height = static_cast<int>(s * static_cast<double>(h));
    }
  }
  if (republishMode_ != kNoRepublish || jpeg_) return;
  if (budget != 0) {
    LOG4CPLUS_INFO(rerevuverLogger(), "[nmv] " << width << ", " << height);
    decoder_->setOutputSize(width, height);
  } else {
    decoder_->setOutputSize(0, 0);
  }
}

void Nm_ThreadViewer::rebuildVision() {
  if (!imageProcess_ || !visionStatus_ || std::atoi(visionStatus_->Value.c_str()) == 0) {
    vision_.reset();
    return;
  }
  const int level = std::atoi(visionStatus_->Value.c_str());
  std::unique_ptr<DX_SetImageProcessRec> copy = imageProcess_->clone();
  if (level < 2)
    for (ImageProcessRec* region : copy->ImageProcess)
      if (region) region->IP_ObjDetection.reset();
  if (copy->ImageProcess.empty()) {
    vision_.reset();
    return;
  }
  visionConfig_ = std::move(copy);
  updateAnalysisSize();
  if (!vision_) {
    vision_ = createComputerVisionCore(*this);
    std::unique_ptr<DX_ConfigureCompVisionCoreRec> config = newDX_ConfigureCompVisionCoreRec();
    config->Capture = true;
    config->Overlay = !noRender_;
    config->SmartSearch = false;
    vision_->setConfiguration(std::move(config));
  }
  vision_->requestReinit();
  if (decodedHeader_ && decodedHeader_->RawVideo) vision_->setVideoFormat(*decodedHeader_->RawVideo);
}

void Nm_ThreadViewer::applyImageProcess(std::unique_ptr<DX_SetImageProcessRec> rec) {
  if (rec && !rec->ImageProcess.empty())
    imageProcess_ = std::move(rec);
  else
    imageProcess_.reset();
  rebuildVision();
}

void Nm_ThreadViewer::setImageProcess(std::unique_ptr<NMSetImageProcessRec> rec) {
  applyImageProcess(rec->SetImageProcess.release());
}

void Nm_ThreadViewer::applyPanoView(std::unique_ptr<DX_PanoViewRec> rec) { panoView_ = std::move(rec); }

void Nm_ThreadViewer::setPanoView(std::unique_ptr<NMSetPanoViewRec> rec) { applyPanoView(rec->PanoView.release()); }

void Nm_ThreadViewer::setRequestInfo(std::unique_ptr<MQ_MRQInfoRec> rec) {
  if (rec->Name == "cv.status.connection") {
    if (rec->Verb == kVerbStopVision)
      visionStatus_.reset();
    else
      visionStatus_ = std::move(rec);
  }
  rebuildVision();
}

void Nm_ThreadViewer::checkRepublishSize() {
  if ((republishMode_ == kNoRepublish && !jpeg_) || !geometryChanged_) return;
  geometryChanged_ = false;
  LOG4CPLUS_INFO(rerevuverLogger(), init_->Name << " [3gp]checkDeviceSize");
  dstW_ = kRepublishWidth;
  dstH_ = kRepublishHeight;
  group_.reserveScratch(static_cast<std::size_t>(dstW_) * dstH_ * (requestedMode_ == kRgbSurface ? 3 : 2));
  if (decoder_) decoder_->setOutputSize(dstW_, dstH_);
  if (republishMode_ != kNoRepublish) openStreamProxy();
  if (jpeg_) openJpegProxy();
}

void Nm_ThreadViewer::checkDeviceSize() {
  if (noRender_) {
    checkRepublishSize();
    return;
  }
  if (recreate_ || !device_) {
    recreate_ = false;
    int width = kFallbackWidth, height = kFallbackHeight;
    win::RECT client{};
    if (win::GetClientRect(window_, &client)) {
      width = std::max(kMinDeviceSide, static_cast<int>(client.right));
      width += width & 1;
      height = std::max(kMinDeviceSide, static_cast<int>(client.bottom));
    }
    if (!device_ || device_->width() != width || device_->height() != height) {
      releaseDevice();
      device_ = group_.getDevice(window_, width, height);
      LOG4CPLUS_INFO(rerevuverLogger(), init_->Name << " device: " << width << "x" << height);
    }
    lastDeviceW_ = width;
    lastDeviceH_ = height;
    geometryChanged_ = true;
    if (decoder_) decoder_->setOutputSize(width, height);
  }
  if (requestedMode_ != currentMode_ && device_) {
    work_.reset();
    currentMode_ = requestedMode_;
    if (requestedMode_ != kNoSurface) {
      const win::D3DFORMAT format =
          requestedMode_ == kYuy2Surface ? win::D3DFMT_YUY2 : device_->backBufferFormat();
      work_ = device_->createSurface(win::D3DPOOL_SYSTEMMEM, device_->width(), device_->height(), format);
      if (republishMode_ != kNoRepublish) openStreamProxy();
      if (jpeg_) openJpegProxy();
    }
  }
  if (geometryChanged_ && decodedHeader_ && device_) {
    geometryChanged_ = false;
    srcW_ = decodedHeader_->RawVideo->Width;
    srcH_ = decodedHeader_->RawVideo->Height;
    dstW_ = device_->width();
    dstH_ = device_->height();
  }
}

void Nm_ThreadViewer::openStreamProxy() {
  switch (republishMode_) {
    case kRtsp:
      (void)rtspService();
      break;
    case kHttpLiveStreaming:
      (void)httpLiveStreamingService();
      break;
    default:
      KS_FAIL("0");
  }
}

void Nm_ThreadViewer::openJpegProxy() {
  if (jpeg_) (void)httpLiveStreamingService();
}

void Nm_ThreadViewer::decodedMediaSample() {
  if (vision_ && decoderHasBuffer_)
    vision_->processFrame(group_.decodeBuffer(), stride_,
                          static_cast<int>(requestedMode_ == kYuy2Surface ? DxVr_Layout::kYuy2 : DxVr_Layout::kRgb888));
  checkDeviceSize();
  if (!noRender_ && work_) copyPicture();
  repaint_ = true;
  render();
}

void Nm_ThreadViewer::copyPicture() {
  markerText_.clear();
  statusCode_.clear();
  statusText_.clear();
  if (!decoderHasBuffer_ || srcW_ <= 0 || srcH_ <= 0 || dstW_ <= 0 || dstH_ <= 0) return;
  const std::uint8_t* picture = group_.decodeBuffer();
  Nm_SurfaceLock lock(work_, nullptr);
  if (currentMode_ == kYuy2Surface) {
    ipp::ippiResizeYUV422_8u_C2R(picture, stride_, {srcW_, srcH_}, lock.bits(), lock.pitch(), {dstW_, dstH_},
                                 ipp::IPPI_INTER_NN);
    return;
  }
  // The picture goes through the scratch buffer at the surface's size, then
  // into the surface's own pixel format.
  const int scratchStride = dstW_ * 3;
  std::uint8_t* scratch = group_.reserveScratch(static_cast<std::size_t>(scratchStride) * dstH_);
  if (!dewarpInto(picture, scratch, scratchStride))
    ipp::ippiResize_8u_C3R(picture, stride_, {srcW_, srcH_}, scratch, scratchStride, {dstW_, dstH_},
                           ipp::IPPI_INTER_NN);
  const win::D3DFORMAT format = device_->backBufferFormat();
  if (format == win::D3DFMT_X8R8G8B8 || format == win::D3DFMT_A8R8G8B8)
    ipp::ippiCopy_8u_C3AC4R(scratch, scratchStride, lock.bits(), lock.pitch(), {dstW_, dstH_});
  else
    LOG4CPLUS_WARN(rerevuverLogger(), init_->Name << ": no conversion into the surface format " << format);
}

bool Nm_ThreadViewer::dewarpInto(const std::uint8_t* picture, std::uint8_t* scratch, int scratchStride) {
  auto sizesChanged = [&] {
    return dewarper_->outWidth() != dstW_ || dewarper_->outHeight() != dstH_ || dewarper_->srcWidth() != srcW_ ||
           dewarper_->srcHeight() != srcH_;
  };
  if (panoView_ && !panoView_->PanoView.empty()) {
    if (!dewarper_ || dewarper_->viewSetName() != panoView_->PanoView || sizesChanged() ||
        dewarper_->configChanged(*panoView_)) {
      dewarper_ = createVideoUndistorter();
      dewarper_->setup(dstW_, dstH_, srcW_, srcH_);
      dewarper_->configure(*panoView_);
    }
    dewarper_->setInterpolation(panoView_->InterpolationMode);
  } else if (panoPreset_ != 0) {
    if (!dewarper_ || dewarper_->presetNumber() != panoPreset_ || sizesChanged()) {
      dewarper_ = createVideoUndistorter();
      dewarper_->setup(dstW_, dstH_, srcW_, srcH_);
      dewarper_->preset(panoPreset_);
    }
  } else {
    dewarper_.reset();
    return false;
  }
  // A view set the dewarper cannot build shows the picture as it is.
  if (!dewarper_->enabled()) return false;
  dewarper_->remap(picture, stride_, scratch, scratchStride);
  return true;
}

void Nm_ThreadViewer::render() {
  if (noRender_ || !repaint_) return;
  if (device_ && device_->ready() && work_) {
    if (currentMode_ == kYuy2Surface)
      device_->stretchSurface(work_, Nm_ComRef<win::IDirect3DSurface9>::share(device_->stretchTarget()));
    else
      device_->updateBackBuffer(work_);
    drawOverlay();
    device_->present(window_);
  }
  if (device_ && !device_->ready()) {
    // A lost device gives new surfaces; the next picture makes them.
    work_.reset();
    currentMode_ = kNoSurface;
  }
  if (!device_ || !markerText_.empty()) paintStatus();
  repaint_ = false;
}

void Nm_ThreadViewer::paintStatus() {
  win::RECT client{};
  if (!win::GetClientRect(window_, &client)) return;
  const Nm_GdiSet& gdi = group_.ensureGdiObjects();
  const win::HDC dc = win::GetDC(window_);
  if (!dc) return;
  if (!device_) {
    win::SelectObject(dc, gdi.blackPen.get());
    win::SelectObject(dc, gdi.blueBrush.get());
    win::Rectangle(dc, 0, 0, client.right, client.bottom);
  }
  const std::u16string& text = markerText_.empty() ? statusText_ : markerText_;
  if (!text.empty()) {
    win::SelectObject(dc, gdi.statusFont.get());
    win::SetBkMode(dc, win::TRANSPARENT);
    win::SetTextColor(dc, win::RGB(0, 0, 0));
    win::TextOutW(dc, 30, 30, text.c_str(), static_cast<int>(text.size()));
    win::SetTextColor(dc, win::RGB(255, 0, 0));
    win::TextOutW(dc, 27, 27, text.c_str(), static_cast<int>(text.size()));
  }
  win::ReleaseDC(window_, dc);
}

void Nm_ThreadViewer::drawOverlay() {
  if (!device_ || !device_->ready() || overlayMode_ == 0 || lastDeviceW_ <= kOverlayMinWidth) return;
  win::IDirect3DSurface9* back = device_->backBuffer();
  win::HDC dc = 0;
  if (!back || win::FAILED(back->GetDC(&dc))) return;
  const Nm_GdiSet& gdi = group_.ensureGdiObjects();
  const std::uint64_t time = static_cast<std::uint64_t>(lastSampleTime_);
  if (overlayMode_ == 1) {
    const std::u16string stamp = win::utf8ToUtf16(formatLocalDateTime(time));
    win::SelectObject(dc, gdi.timeFont.get());
    win::SetBkMode(dc, win::TRANSPARENT);
    win::SetTextColor(dc, win::RGB(222, 0, 156));
    win::TextOutW(dc, 10, 5, stamp.c_str(), static_cast<int>(stamp.size()));
    if (!channelName_.empty()) {
      win::SelectObject(dc, gdi.channelFont.get());
      win::SetTextColor(dc, win::RGB(250, 0, 0));
      win::TextOutW(dc, 10, lastDeviceH_ - 30, channelName_.c_str(), static_cast<int>(channelName_.size()));
    }
  } else {
    const std::u16string text = (channelDescription_.empty() ? channelName_ : channelDescription_) + u"  " +
                                win::utf8ToUtf16(formatLocalDateTimeMs(time));
    win::SelectObject(dc, lastDeviceW_ < kOverlaySmallFontBelow ? gdi.smallFont.get() : gdi.timeFont.get());
    win::SetBkMode(dc, win::OPAQUE);
    win::SetBkColor(dc, win::RGB(0, 0, 0));
    win::SetTextColor(dc, win::RGB(255, 255, 255));
    win::TextOutW(dc, 0, 0, text.c_str(), static_cast<int>(text.size()));
  }
  back->ReleaseDC(dc);
}

void Nm_ThreadViewer::setStatusMessage(const std::string& code) {
  if (noRender_) return;
  reset_ = true;
  if (code.empty()) {
    statusCode_.clear();
    statusText_.clear();
    return;
  }
  statusCode_ = code;
  statusText_ = resourceText(code);
}

void Nm_ThreadViewer::markerSample(const MR_MarkerRec& marker) {
  if (marker.Tag != kMarkerStatusTag) return;
  markerText_ = resourceText(marker.Code);
  repaint_ = true;
}

void Nm_ThreadViewer::setGeneralValue(const std::string& name, const std::string& value) {
  if (noRender_) return;
  if (name == "ChannelName")
    channelName_ = win::utf8ToUtf16(value);
  else if (name == "ChannelDescription")
    channelDescription_ = win::utf8ToUtf16(value);
}

void Nm_ThreadViewer::reset() {
  decodedHeader_.reset();
  vision_.reset();
  visionStatus_.reset();
  repaint_ = true;
}

void Nm_ThreadViewer::setOptions(const std::string& options) {
  options_ = options;
  noRender_ = has(options, ":no_render:");
  if (noRender_) releaseDevice();
  republishMode_ = has(options, ":rtspsvr:") ? kRtsp : has(options, ":htlssvr:") ? kHttpLiveStreaming : kNoRepublish;
  jpeg_ = has(options, ":jpeg:");
  dummy_ = has(options, ":dummy:");
  panoPreset_ = has(options, ":panoview1:") ? 1 : has(options, ":panoview2:") ? 2 : has(options, ":panoview3:") ? 3 : 0;
  setOverlayOptions(options);
}

void Nm_ThreadViewer::setOverlayOptions(const std::string& options) {
  overlayMode_ = has(options, ":textoverlay01:") ? 1 : has(options, ":textoverlay02:") ? 2 : 0;
}

UConvContext& Nm_ThreadViewer::textConverter() {
  if (!textConverter_) textConverter_ = newUConvContext("big5");
  return *textConverter_;
}

void Nm_ThreadViewer::sendFeedback(std::unique_ptr<MQ_MediaFeedbackRec> rec) {
  rec->Id = init_->Name;
  site_.backChannel().MediaFeedback(std::move(rec));
}

}  // namespace ks
