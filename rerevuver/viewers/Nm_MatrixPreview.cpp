/*
 * Shows the pictures of a local source through a thread viewer. A key sample's path subscribes to
 * the source; previewFormat() then gives the viewer a header made here, createDecoder() supplies
 * the decoder, and that decoder announces the picture size to get a buffer. previewPicture()
 * copies a picture into the buffer and tells the viewer that it is ready. A segment has to come
 * first, since without viewer_ formats and pictures are dropped.
 */
#include "rerevuver/viewers/Nm_MatrixPreview.h"

#include <algorithm>
#include <cstring>

#include "domainschema/MediaSampleKind.h"
#include "domainschema/RawVideoFormat.h"
#include "kscore/execution/Apartment.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/interfaces/MatrixDecoder.h"
#include "platform/gfx/window/Window.h"
#include "rerevuver/conversations/Nm_ConvSite.h"
#include "rerevuver/threadviewer/Nm_ThreadViewer.h"
#include "rerevuver/viewers/Nm_MatrixViewer2.h"

namespace ks {
namespace {

constexpr char kPreviewPrefix[] = "/preview/";
constexpr std::uint32_t kMoveCheckMs = 1000;

bool sameRect(const win::RECT& a, const win::RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

// A frame decoder that decodes nothing: the preview source writes the
// pictures into its output buffer itself.
class Nm_PreviewDecoder final : public MatrixDecoder {
 public:
  explicit Nm_PreviewDecoder(Nm_MatrixPreview& preview) : preview_(preview) {}
  ~Nm_PreviewDecoder() override { preview_.forgetDecoder(this); }
  void init() override {}
  std::int32_t decodeSample(MediaSampleRec&, std::int32_t) override { return 0; }
  const char* decoderName() const override { return "local preview"; }

  // Tells the site the picture header, so that it gives an output buffer.
  void reportHeader(std::int32_t width, std::int32_t height) {
    if (!hasSite()) return;
    std::unique_ptr<MediaSegmentRec> segment = newMediaSegmentRec();
    if (header_) segment->Id = header_->Id;
    segment->Codec = "RawVideo";
    std::unique_ptr<RawVideoRec> raw = newRawVideoRec();
    raw->Format = rawVideoFormatText(RawVideoFormat::kYUY2);
    raw->Width = width;
    raw->Height = height;
    segment->RawVideo.reset(std::move(raw));
    announceOutput(std::move(segment));
  }

  // False when no buffer of the announced size is given.
  bool writePicture(const std::uint8_t* data, std::int32_t stride, std::int32_t width, std::int32_t height) {
    // Two bytes per pixel: a width of 640 needs 1280 bytes a row. A shorter stride is refused
    // before anything is read.
    const std::int64_t rowBytes = static_cast<std::int64_t>(width) * 2;
    if (!data || stride < rowBytes || !outputFits(rowBytes, height)) return false;
    // Source and buffer may have different strides, so rows are copied singly and padding is left
    // out.
    for (std::int32_t y = 0; y < height; ++y)
      std::memcpy(outBuffer_ + static_cast<std::ptrdiff_t>(y) * outStride_,
                  data + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(rowBytes));
    return true;
  }

 private:
  Nm_MatrixPreview& preview_;
};

Nm_MatrixPreview::Nm_MatrixPreview(Nm_MatrixViewer2& owner) : owner_(owner) {}

Nm_MatrixPreview::~Nm_MatrixPreview() {
  // The viewer is deleted here, while the other members still exist: the destructor of its decoder
  // calls forgetDecoder(), which touches decoder_.
  unsubscribe();
  dummy_.reset();
  moveTimer_.reset();
  viewer_.reset();
}

void Nm_MatrixPreview::forgetDecoder(const Nm_PreviewDecoder* decoder) {
  // A replacement may already be stored when the old decoder dies; the comparison keeps the new
  // pointer.
  if (decoder_ == decoder) decoder_ = nullptr;
}

void Nm_MatrixPreview::onSegment(std::unique_ptr<MediaSegmentRec>) {
  std::unique_ptr<NMInitThreadViewerRec> init = newNMInitThreadViewerRec();
  init->Name = owner_.name();
  init->HWnd = static_cast<std::uint32_t>(owner_.hwnd());
  // Deleted before the new one is built; plain assignment would have two viewers on the same
  // window for a moment.
  viewer_.reset();
  viewer_ = std::make_unique<Nm_ThreadViewer>(*this, std::move(init), owner_.pictureCharge());
}

void Nm_MatrixPreview::unsubscribe() {
  // Cleared ahead of the early return, so a sink is dropped even when no path is held.
  moveSink_ = nullptr;
  if (path_.empty()) return;
  videoPreviewManager().getProvider(path_, this, false);
  path_.clear();
}

win::HWND Nm_MatrixPreview::previewWindow() { return owner_.hwnd(); }

void Nm_MatrixPreview::setMoveSink(VideoPreviewMoveSink* sink) {
  moveSink_ = sink;
  if (moveTimer_) return;
  // Recorded as the timer starts, so the first check reports just what moved since. The timer
  // outlives the sink; a later sink reuses it.
  win::GetWindowRect(owner_.hwnd(), &windowRect_);
  moveTimer_ = createTimerInCurrentApartment();
  moveTimer_->start(this, kMoveCheckMs);
}

void Nm_MatrixPreview::onTimer(KsTimer&) {
  win::RECT now{};
  // When the rectangle can't be read, the stored one stays, and a later check still finds the
  // move.
  if (!moveSink_ || !win::GetWindowRect(owner_.hwnd(), &now) || sameRect(now, windowRect_)) return;
  windowRect_ = now;
  moveSink_->windowMoved(*this);
}

void Nm_MatrixPreview::windowResized() {
  if (!moveSink_) return;
  // Stored here too, or the next timer check would report the same change again.
  win::GetWindowRect(owner_.hwnd(), &windowRect_);
  moveSink_->windowMoved(*this);
}

void Nm_MatrixPreview::onSample(std::unique_ptr<MediaSampleRec> sample) {
  if (isKeyFrameSample(sample->F)) {
    const std::string path(sample->body.data(), sample->body.size());
    if (path.rfind(kPreviewPrefix, 0) != 0) return;
    // The old source is left before the new one is joined. path_ is set on success alone, so
    // unsubscribe() does not try to leave a source that refused.
    unsubscribe();
    if (videoPreviewManager().getProvider(path, this, true)) path_ = path;
    return;
  }
  if (isControlSample(sample->F) && sample->Marker && sample->Marker->Tag == kMarkerStatusTag &&
      sample->Marker->Code.rfind("VErr:", 0) == 0) {
    unsubscribe();
    if (viewer_) {
      viewer_->setStatusMessage(sample->Marker->Code);
      viewer_->beginPass();
    }
  }
}

void Nm_MatrixPreview::previewFormat(std::int32_t width, std::int32_t height) {
  if (!viewer_) return;
  width_ = width;
  height_ = height;
  std::unique_ptr<MediaSegmentRec> header = newMediaSegmentRec();
  header->Id = owner_.name();
  header->Codec = "VideoPreview";
  // Comes before the decoder_ test, because applying the header may make the viewer ask for its
  // decoder.
  viewer_->applySegment(std::move(header));
  if (!decoder_) return;
  decoder_->reportHeader(width, height);
  if (!decoder_->refusal().empty()) picturesRefused(owner_.name(), decoder_->refusal());
}

void Nm_MatrixPreview::picturesRefused(const std::string&, const std::string&) {
  // The source stops calling; the conversation, which holds this preview,
  // is closed by its site after this call.
  unsubscribe();
  owner_.picturesRefused();
}

void Nm_MatrixPreview::previewPicture(const std::uint8_t* data, std::int32_t stride) {
  if (!viewer_ || !decoder_) return;
  // The size is that of the last previewFormat(). A picture that could not be copied is not
  // reported, so old buffer contents are not shown as new.
  if (decoder_->writePicture(data, stride, width_, height_)) viewer_->decodedMediaSample();
}

Nm_DeviceGroup& Nm_MatrixPreview::deviceGroup() { return owner_.site().deviceGroup(); }

std::unique_ptr<MatrixDecoder> Nm_MatrixPreview::createDecoder(std::unique_ptr<MX_DecodeStreamRec> config,
                                                               MatrixDecoderSite* site) {
  auto decoder = std::make_unique<Nm_PreviewDecoder>(*this);
  // The caller gets ownership; this bare pointer serves for writing pictures. It is set before
  // open(), so a call made back from there finds it.
  decoder_ = decoder.get();
  decoder->open(std::move(config), site);
  return decoder;
}

NMApartmentProtocol& Nm_MatrixPreview::backChannel() {
  if (!dummy_) dummy_ = std::make_unique<NMApartmentProtocolDummy>();
  return *dummy_;
}

}  // namespace ks
