/*
 * Turns one viewer's queued headers and samples into pictures on its window, or into analysis
 * alone when rendering is off. A pass starts with beginPass(), which carries out a pending reset
 * and then opens a decoder for a pending header; step() feeds it one sample at a time. The decoder
 * answers through decodedMediaSegment() and decodedMediaSample(), which choose the surface mode,
 * analyse the picture, copy it and render. The decode buffer belongs to the device group and is
 * shared, so decoderHasBuffer_ and bufferGeneration_ tell whether the decoder's pointer into it is
 * still current.
 */
#include "rerevuver/threadviewer/Nm_ThreadViewer.h"

#include <algorithm>
#include <cmath>

#include "domainschema/MediaSampleKind.h"
#include "domainschema/RawVideoFormat.h"
#include "mediaplayer/common/MediaRecords.h"
#include "platform/gfx/window/Window.h"
#include "rerevuver/base/RerEvuverLog.h"
#include "rerevuver/threadviewer/Nm_ThreadViewerSite.h"

namespace ks {
namespace {

// Sizes both the scratch buffer and the decoder's output, so the two must stay in step.
constexpr int kRepublishWidth = 320;
constexpr int kRepublishHeight = 240;

}  // namespace

// surface_ is built from init_ and group_, so both must be declared before it: members are
// initialised in declaration order, not in the order of this list.
Nm_ThreadViewer::Nm_ThreadViewer(Nm_ThreadViewerSite& site, std::unique_ptr<NMInitThreadViewerRec> init,
                                 std::shared_ptr<com::SharedCharge> pictures)
    : site_(site),
      init_(std::move(init)),
      pictures_(std::move(pictures)),
      group_(site.deviceGroup()),
      surface_(static_cast<win::HWND>(init_->HWnd), group_, init_->Name) {}

Nm_ThreadViewer::~Nm_ThreadViewer() {
  queue_.clear();
  pendingHeader_.reset();
  dewarp_.reset();
  // The vision was given a pointer into decodedHeader_, so it goes before the header.
  vision_.release();
  surface_.release();
  decodedHeader_.reset();
  decoder_.reset();
  // Given back after the decoder has gone, because the decoder was handed a pointer into this
  // buffer.
  group_.releaseDecodeBuffer(this);
  group_.releaseScratch(this);
}

void Nm_ThreadViewer::queueSegment(std::unique_ptr<MediaSegmentRec> header) {
  pendingHeader_ = std::move(header);
  // The waiting samples belong to the stream before this header.
  queue_.clear();
}

void Nm_ThreadViewer::queueSample(std::unique_ptr<MediaSampleRec> sample) {
  // Nothing before a key frame is needed to decode it.
  if (isKeyFrameSample(sample->F)) queue_.clear();
  queue_.push_back(std::move(sample));
}

bool Nm_ThreadViewer::beginPass() {
  // Comes before the pending header, so that a header arriving in the same pass as a status
  // message opens a decoder that the reset does not drop.
  if (reset_) {
    reset_ = false;
    repaint_ = true;
    requestedMode_ = kNoSurface;
    surface_.release();
    marker_.clear();
    decoder_.reset();
    group_.releaseDecodeBuffer(this);
    decoderHasBuffer_ = false;
    decodedHeader_.reset();
    vision_.stop();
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
  // Withholds the buffer until the new decoder has announced its format.
  requestedMode_ = kNoSurface;
  // The old decoder goes first: the new one may announce its output while
  // it opens, and that must not reach the old one.
  decoder_.reset();
  decoderHasBuffer_ = false;
  decoder_ = site_.createDecoder(std::move(config), this);
  if (decoder_ && !decoder_->refusal().empty()) return dropRefusedDecoder();
  // An announcement made while the decoder was opening found decoder_ still null and could not
  // hand over a buffer; this call makes up for it.
  ensureOutputBuffer();
  updateAnalysisSize();
  const Nm_Device* device = surface_.device();
  // A device that outlives the header is not taken anew, so checkDeviceSize() would not tell the
  // new decoder its size.
  if (!options_.noRender && device && decoder_) decoder_->setOutputSize(device->width(), device->height());
}

void Nm_ThreadViewer::decodeOne(std::unique_ptr<MediaSampleRec> sample, std::int32_t flag) {
  // Without rendering, a sample is worth decoding just for the vision, a re-publishing mode or the
  // dummy option.
  if (options_.noRender && !vision_.core() && !options_.republishes() && !options_.dummy) return;
  if (decoder_) {
    if (vision_.core()) vision_.core()->noteSampleTime(*sample);
    // Another viewer may have changed the shared buffer since the last sample, so the pointer is
    // renewed before the decoder writes.
    ensureOutputBuffer();
    decoder_->decodeSample(*sample, flag);
    if (!decoder_->refusal().empty()) return dropRefusedDecoder();
    overlay_.noteSampleTime(sample->T);
    return;
  }
  if (isControlSample(sample->F) && sample->Marker) {
    markerSample(*sample->Marker);
    return;
  }
  LOG4CPLUS_INFO(rerevuverLogger(), "dropping sample: " << sample->T << ", sz: " << sample->body.size()
                                                        << ", allow: " << static_cast<int>(requestedMode_));
}

void Nm_ThreadViewer::dropRefusedDecoder() {
  // Copied, because the text has to outlive the decoder it is read from.
  const std::string why = decoder_->refusal();
  decoder_.reset();
  group_.releaseDecodeBuffer(this);
  decoderHasBuffer_ = false;
  decodedHeader_.reset();
  requestedMode_ = kNoSurface;
  queue_.clear();
  site_.picturesRefused(name(), why);
}

std::int32_t Nm_ThreadViewer::outputFormatFlags() {
  return dewarp_.wanted(options_.panoramaPreset) ? kOutputRgb : 0;
}

void Nm_ThreadViewer::decodedMediaSegment(std::unique_ptr<MediaSegmentRec> segment) {
  // A header without raw video leaves the current picture format in force.
  if (!segment->RawVideo) return;
  decodedHeader_ = std::move(segment);
  const RawVideoFormat format = rawVideoFormatOf(decodedHeader_->RawVideo->Format);
  if (format == RawVideoFormat::kYUY2)
    requestedMode_ = kYuy2Surface;
  else if (format == RawVideoFormat::kRGB || format == RawVideoFormat::kRGB888)
    requestedMode_ = kRgbSurface;
  // The old buffer was laid out for the previous format; withdrawing it makes ensureOutputBuffer()
  // reserve one for this header.
  if (decoder_) decoder_->setOutputBuffer(nullptr, 0);
  decoderHasBuffer_ = false;
  surface_.markGeometryChanged();
  ensureOutputBuffer();
}

void Nm_ThreadViewer::ensureOutputBuffer() {
  if (!decoder_) return;
  if (requestedMode_ == kNoSurface) {
    decoder_->setOutputBuffer(nullptr, 0);
    group_.releaseDecodeBuffer(this);
    decoderHasBuffer_ = false;
    return;
  }
  if (!decodedHeader_) return;
  // An unchanged generation means the group's buffer is still the one the decoder was given.
  if (decoderHasBuffer_ && bufferGeneration_ == group_.bufferGeneration()) return;
  rebuildVision();
  const RawVideoRec& raw = *decodedHeader_->RawVideo;
  const std::int64_t width = std::max(0, raw.Width);
  const std::int64_t height = std::max(0, raw.Height);
  // YUY2 rounds the width up to even, RGB rounds the row up to 4 bytes: a width of 5 gives 12 and
  // 16 bytes. The 64-bit arithmetic keeps the products from overflowing an int.
  const std::int64_t stride = requestedMode_ == kYuy2Surface ? ((width + 1) & ~std::int64_t{1}) * 2
                                                             : (width * 3 + 3) / 4 * 4;
  const std::size_t size = static_cast<std::size_t>(stride * height);
  std::uint8_t* buffer = group_.reserveDecodeBuffer(this, size);
  stride_ = static_cast<int>(stride);
  decoder_->setOutputBuffer(buffer, stride_, group_.decodeBufferSize());
  decoderHasBuffer_ = true;
  // Read after reserving, which may itself change the generation.
  bufferGeneration_ = group_.bufferGeneration();
}

void Nm_ThreadViewer::updateAnalysisSize() {
  if (!options_.noRender || !decoder_) return;
  const std::int64_t budget = vision_.pixelBudget();
  int width = 0, height = 0;
  if (decodedHeader_ && decodedHeader_->RawVideo) {
    const std::int64_t w = decodedHeader_->RawVideo->Width, h = decodedHeader_->RawVideo->Height;
    // A header without a picture size leaves nothing to scale.
    if (w > 0 && h > 0) {
      // Scales both sides alike so that the area meets the budget: 19200 pixels for 704 x 480 give
      // s of about 0.238 and 167 x 114, and truncation keeps the result within the budget.
      const double s = std::sqrt(static_cast<double>(budget) / static_cast<double>(w * h));
      width = static_cast<int>(s * static_cast<double>(w));
      height = static_cast<int>(s * static_cast<double>(h));
    }
  }
  // Re-publishing sets its own fixed output size in checkRepublishSize().
  if (options_.republishes()) return;
  if (budget != 0) {
    LOG4CPLUS_INFO(rerevuverLogger(), "[nmv] " << width << ", " << height);
    decoder_->setOutputSize(width, height);
  } else {
    decoder_->setOutputSize(0, 0);
  }
}

void Nm_ThreadViewer::rebuildVision() {
  if (!vision_.configure()) return;
  updateAnalysisSize();
  vision_.start(*this, !options_.noRender, decodedHeader_ ? decodedHeader_->RawVideo.get() : nullptr);
}

void Nm_ThreadViewer::applyImageProcess(std::unique_ptr<DX_SetImageProcessRec> rec) {
  vision_.setImageProcess(std::move(rec));
  rebuildVision();
}

void Nm_ThreadViewer::setImageProcess(std::unique_ptr<NMSetImageProcessRec> rec) {
  applyImageProcess(rec->SetImageProcess.release());
}

void Nm_ThreadViewer::applyPanoView(std::unique_ptr<DX_PanoViewRec> rec) { dewarp_.setView(std::move(rec)); }

void Nm_ThreadViewer::setPanoView(std::unique_ptr<NMSetPanoViewRec> rec) { applyPanoView(rec->PanoView.release()); }

void Nm_ThreadViewer::setRequestInfo(std::unique_ptr<MQ_MRQInfoRec> rec) {
  vision_.setRequestInfo(std::move(rec));
  rebuildVision();
}

void Nm_ThreadViewer::checkRepublishSize() {
  // The pending geometry change is taken only when the viewer re-publishes, and the request is
  // made once for each change.
  if (!options_.republishes() || !surface_.takeGeometryChange()) return;
  LOG4CPLUS_INFO(rerevuverLogger(), init_->Name << " [3gp]checkDeviceSize");
  group_.reserveScratch(this, static_cast<std::size_t>(kRepublishWidth) * kRepublishHeight *
                        (requestedMode_ == kRgbSurface ? 3 : 2));
  if (decoder_) decoder_->setOutputSize(kRepublishWidth, kRepublishHeight);
  openRepublishingProxies(options_.republish, options_.jpeg);
}

void Nm_ThreadViewer::checkDeviceSize() {
  if (options_.noRender) {
    checkRepublishSize();
    return;
  }
  // takeDevice() stands first so that it runs even without a decoder.
  if (surface_.takeDevice() && decoder_) decoder_->setOutputSize(surface_.lastWidth(), surface_.lastHeight());
  if (surface_.makeWorkSurface(requestedMode_)) openRepublishingProxies(options_.republish, options_.jpeg);
  if (decodedHeader_) surface_.takeGeometry(*decodedHeader_->RawVideo);
}

void Nm_ThreadViewer::decodedMediaSample() {
  if (vision_.core() && decoderHasBuffer_)
    vision_.core()->processFrame(
        group_.decodeBuffer(), stride_,
        static_cast<int>(requestedMode_ == kYuy2Surface ? DxVr_Layout::kYuy2 : DxVr_Layout::kRgb888));
  checkDeviceSize();
  if (!options_.noRender && surface_.hasWorkSurface()) copyPicture();
  repaint_ = true;
  render();
}

void Nm_ThreadViewer::copyPicture() {
  // A picture ends any status screen.
  marker_.clear();
  status_.clear();
  if (!decoderHasBuffer_) return;
  surface_.copyPicture(group_.decodeBuffer(), stride_, dewarp_, options_.panoramaPreset);
}

void Nm_ThreadViewer::render() {
  if (options_.noRender || !repaint_) return;
  if (surface_.toBackBuffer()) {
    overlay_.draw(options_.overlay, *surface_.device(), surface_.lastWidth(), surface_.lastHeight(), group_);
    surface_.present();
  }
  surface_.dropIfLost();
  // Painted after presenting, so a marker lies on top of the picture; without a device the status
  // screen takes the whole window.
  if (!surface_.device() || !marker_.empty()) paintStatus();
  repaint_ = false;
}

void Nm_ThreadViewer::paintStatus() {
  const win::HWND window = surface_.window();
  win::RECT client{};
  if (!win::GetClientRect(window, &client)) return;
  const Nm_GdiSet& gdi = group_.ensureGdiObjects();
  const win::HDC dc = win::GetDC(window);
  if (!dc) return;
  if (!surface_.device()) {
    win::SelectObject(dc, gdi.blackPen.get());
    win::SelectObject(dc, gdi.blueBrush.get());
    win::Rectangle(dc, 0, 0, client.right, client.bottom);
  }
  (marker_.empty() ? status_ : marker_).paint(dc, gdi.statusFont.get());
  win::ReleaseDC(window, dc);
}

void Nm_ThreadViewer::setStatusMessage(const std::string& code) {
  if (options_.noRender) return;
  // Set for an empty code too: the decoder and the device still go, leaving the blue screen
  // without text.
  reset_ = true;
  if (code.empty())
    status_.clear();
  else
    status_.set(code);
}

void Nm_ThreadViewer::markerSample(const MR_MarkerRec& marker) {
  if (marker.Tag != kMarkerStatusTag) return;
  marker_.set(marker.Code);
  repaint_ = true;
}

void Nm_ThreadViewer::setGeneralValue(const std::string& name, const std::string& value) {
  if (options_.noRender) return;
  overlay_.setGeneralValue(name, value);
}

// Keeps the decoder, the surface and the queue, unlike the reset that a status message requests.
void Nm_ThreadViewer::reset() {
  decodedHeader_.reset();
  vision_.stop();
  repaint_ = true;
}

void Nm_ThreadViewer::setOptions(const std::string& options) {
  options_ = Nm_ViewerOptions::of(options);
  // Switching rendering off frees the surface at once; switching it on waits for the next picture
  // to take a device.
  if (options_.noRender) surface_.release();
}

void Nm_ThreadViewer::setOverlayOptions(const std::string& options) {
  options_.overlay = Nm_ViewerOptions::overlayOf(options);
}

UConvContext& Nm_ThreadViewer::textConverter() {
  if (!textConverter_) textConverter_ = newUConvContext("big5");
  return *textConverter_;
}

void Nm_ThreadViewer::sendFeedback(std::unique_ptr<MQ_MediaFeedbackRec> rec) {
  // Overwrites whatever Id the record came with, so the feedback is attributed to this viewer.
  rec->Id = init_->Name;
  site_.backChannel().MediaFeedback(std::move(rec));
}

}  // namespace ks
