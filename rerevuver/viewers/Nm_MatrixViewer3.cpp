/*
 * Decodes one live channel on the viewer's own thread and paints it. onMediaSegment builds a
 * decoder for each admitted header; the decoder calls back decodedMediaSegment, which makes the
 * DIB it is to write into, and decodedMediaSample, which paints the picture written there.
 * onMediaSample sorts samples into audio, markers and pictures. dib_ holds either a decoder's
 * output or a placeholder, and dibReady_ tells which: only a ready DIB is given to a decoder. The
 * record of pictures shown is shared by the whole process and guarded for other threads.
 */
#include "rerevuver/viewers/Nm_MatrixViewer3.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>

#include "domainschema/MediaSampleKind.h"
#include "domainschema/RawVideoFormat.h"
#include "kscore/logging/LogText.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "kscore/execution/Apartment.h"
#include "mediaplayer/audio/CompressedAudioRndrImpl.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/create/DecoderCreation.h"
#include "nvrshared/TextUtil.h"
#include "rerevuver/base/RerEvuverLog.h"
#include "rerevuver/conversations/Nm_ConvSite.h"
#include "rerevuver/streams/Nm_SampleLog.h"
#include "rerevuver/viewers/Nm_ScopedFlag.h"
#include "rerevuver/viewers/Nm_ViewerParent.h"
#include "rerevuver/windows/Nm_Window.h"

namespace ks {
namespace {

constexpr int kPlaceholderWidth = 320;
constexpr int kPlaceholderHeight = 240;
// In tenths of a point, so 160 gives a 16-point font.
constexpr int kFontTenthsOfPoint = 160;

}  // namespace

// Both callbacks lead to the handlers that MediaSegment and MediaSample use, so a driver's media
// take the same path as the recorder's.
Nm_MatrixViewer3::Nm_MatrixViewer3()
    : driverStream_(
          *this, [this](std::unique_ptr<MediaSegmentRec> rec) { onMediaSegment(std::move(rec)); },
          [this](std::unique_ptr<MediaSampleRec> rec) { onMediaSample(std::move(rec)); }) {}

Nm_MatrixViewer3::~Nm_MatrixViewer3() {
  // Left first, because its callbacks use the members torn down below.
  driverStream_.leave();
  fitTimer_.reset();
  font_.reset();
  pen_.reset();
  brush_.reset();
  status_.clear();
  dib_.reset();
  outputHeader_.reset();
  audio_.reset();
  decoder_.reset();
}

void Nm_MatrixViewer3::unlink() {
  Nm_StreamBase::unlink();
  driverStream_.leave();
}

void Nm_MatrixViewer3::onWindow(std::unique_ptr<NMWindowRec> rec) {
  LOG4CPLUS_INFO(rerevuverLogger(), *rec);
  const win::HWND parent = resolveViewerParent(*this, rec->Parent);
  // The options are searched before create takes the record away.
  if (rec->Options.find(":auto_fit:") != std::string::npos) {
    fitTimer_ = createTimerInCurrentApartment();
    fitTimer_->start(this, kFitPeriodMs);
  }
  LOG4CPLUS_INFO(rerevuverLogger(), "hParent: " << parent);
  create(parent, std::move(rec));
}

void Nm_MatrixViewer3::onWindowCreated() {
  // The brush and pen must exist before showPlaceholder below selects them.
  brush_.reset(win::CreateSolidBrush(win::RGB(0, 0, 255)));
  pen_.reset(win::CreatePen(win::PS_SOLID, 4, win::RGB(0, 0, 0)));
  win::LOGFONTW lf;
  lf.lfHeight = kFontTenthsOfPoint;
  lf.lfWeight = win::FW_BOLD;
  lf.lfCharSet = win::DEFAULT_CHARSET;
  const char16_t face[] = u"Tahoma";
  // std::end lies past the terminating zero, so 7 units are copied for the 6 letters and the name
  // is closed.
  std::copy(std::begin(face), std::end(face), lf.lfFaceName);
  createPointFont(lf, 0, font_);
  stretch_ = hasWindowOption(":stretch:");
  setStatus("NS:Requesting");
  showPlaceholder();
}

void Nm_MatrixViewer3::onTimer(KsTimer& timer) {
  if (&timer == fitTimer_.get()) fitToParent(hwnd());
}

void Nm_MatrixViewer3::showPlaceholder() {
  // dibReady_ is not set here, since it marks a DIB made for a decoder's output. The pen then
  // draws the border and the brush fills the inside.
  dib_ = Nm_DibSection::create({kPlaceholderWidth, kPlaceholderHeight, 24});
  win::SelectObject(dib_->dc(), pen_.get());
  win::SelectObject(dib_->dc(), brush_.get());
  win::Rectangle(dib_->dc(), 0, 0, kPlaceholderWidth, kPlaceholderHeight);
}

void Nm_MatrixViewer3::setStatus(const std::string& code) { status_.set(code); }

void Nm_MatrixViewer3::onStatus(int code) {
  switch (code) {
    case kStatusNotAuthorized:
      setStatus("NS:ConnectionError");
      closeConnection();
      break;
    case kStatusBound:
      setStatus("NS:Connected");
      break;
    case kStatusLost:
      setStatus("NS:Disconnected");
      break;
    case kStatusRefused:
      setStatus("NS:NotAvailable");
      break;
    // Other codes keep the current text, but the repaint below still happens.
    default:
      break;
  }
  paintNow();
}

void Nm_MatrixViewer3::onMediaSegment(std::unique_ptr<MediaSegmentRec> header) {
  LOG4CPLUS_INFO(rerevuverLogger(), *header);
  // The pictures are charged before the decoder makes any.
  if (const VideoInfoRec* video = header->VideoInfo.get();
      stopped() || (video && !admitPictures(video->Width, video->Height))) {
    // With both gone, samples that follow a header that was not admitted cannot reach the old
    // stream's decoder or renderer.
    decoder_.reset();
    audio_.reset();
    return;
  }
  // The old stream's last pictures, which a codec that reorders still
  // holds, are shown before the new stream's.
  if (decoder_) decoder_->endOfStream();
  // Dropped even when the new header has no WaveFormatEx, so that a channel without audio does not
  // keep the old renderer.
  audio_.reset();
  // release hands the format over, so the header given to the decoder below no longer carries it.
  if (header->WaveFormatEx) audio_ = createAudioRndrImpl(header->Id, header->WaveFormatEx.release());
  std::unique_ptr<MX_DecodeStreamRec> config = MX_DecodeStreamRec::create();
  config->Id = name();
  config->VideoCodingType = header->VcType;
  // Copied for the log line below, because the header moves into config.
  const std::string codec = header->Codec;
  config->MediaSegment.reset(std::move(header));
  // The new decoder may announce its output while it opens, before it is
  // ours to reach; the old one, still held, must not get the new DIB.
  announcedWhileOpening_ = false;
  std::unique_ptr<MatrixDecoder> next;
  {
    // Covers just the creation call, and is cleared even if that throws.
    Nm_ScopedFlag opening(opening_);
    next = createMatrixDecoder(std::move(config), this);
  }
  // The old decoder is destroyed here; from now on decodedMediaSegment can give a buffer straight
  // to the new one.
  decoder_ = std::move(next);
  // Which of the installed decoders took the channel: the one line a
  // reader needs to tell the plug-in road from the built-in one.
  LOG4CPLUS_INFO(rerevuverLogger(), logName() << ": channel " << (streamRec() ? logSafe(streamRec()->Channel) : "-")
                                           << " " << logSafe(codec) << " decoded by " << decoder_->decoderName());
  // Catches up on output announced while opening: the DIB was made then, but the new decoder could
  // not be reached. A placeholder leaves dibReady_ false and is not handed over.
  if (announcedWhileOpening_ && dibReady_)
    decoder_->setOutputBuffer(dib_->bits(), dib_->stride(), dib_->byteSize());
  if (!decoder_->refusal().empty()) picturesRefused();
}

void Nm_MatrixViewer3::onPicturesRefused() {
  // The decoder goes before the DIB whose bits it was given. While dib_ is null, paint draws
  // nothing.
  decoder_.reset();
  audio_.reset();
  outputHeader_.reset();
  dib_.reset();
  dibReady_ = false;
}

void Nm_MatrixViewer3::onMediaSample(std::unique_ptr<MediaSampleRec> sample) {
  if (stopped()) return;
  switch (sample->F) {
    case kAudioSample:
      if (audio_)
        audio_->inputSample(*sample);
      else
        logDroppedSample("dropping audio sample: ", *sample);
      break;
    case kControlSample:
      // Other markers, and control samples without one, are ignored. The whole code, prefix
      // included, goes to the status line.
      if (sample->Marker && startsWith(sample->Marker->Code, "VErr:")) {
        setStatus(sample->Marker->Code);
        paintNow();
      }
      break;
    // Any kind other than audio and control is taken for a picture.
    default:
      if (!decoder_) {
        logDroppedSample("dropping sample: ", *sample);
      } else {
        decoder_->decodeSample(*sample, 0);
        // An empty refusal means the decoder goes on. It is tested after decodeSample has
        // returned, since onPicturesRefused destroys the decoder and must not do so during its own
        // call.
        if (!decoder_->refusal().empty()) picturesRefused();
      }
      break;
  }
}

void Nm_MatrixViewer3::decodedMediaSegment(std::unique_ptr<MediaSegmentRec> segment) {
  // A header without RawVideo describes no picture, so the current DIB and buffer stay in use.
  if (!segment->RawVideo) return;
  outputHeader_ = std::move(segment);
  if (opening_) announcedWhileOpening_ = true;
  LOG4CPLUS_INFO(rerevuverLogger(), logName() << " seg: " << *outputHeader_);
  // The decoder never keeps the address of a DIB that goes.
  if (decoder_ && !opening_) decoder_->setOutputBuffer(nullptr, 0);
  dib_.reset();
  // Stays false for formats other than the two RGB ones below, which leaves the placeholder on
  // show and the decoder without an output buffer.
  dibReady_ = false;
  const RawVideoRec& raw = *outputHeader_->RawVideo;
  const RawVideoFormat format = rawVideoFormatOf(raw.Format);
  if (format == RawVideoFormat::kRGB || format == RawVideoFormat::kRGB888) {
    LOG4CPLUS_INFO(rerevuverLogger(), "Creating RGB24 Dibsection...");
    dib_ = Nm_DibSection::create({raw.Width, raw.Height, 24});
    dibReady_ = true;
  } else {
    showPlaceholder();
  }
  if (dibReady_) {
    if (decoder_ && !opening_) decoder_->setOutputBuffer(dib_->bits(), dib_->stride(), dib_->byteSize());
    LOG4CPLUS_INFO(rerevuverLogger(), "decodedMediaSegment(): okay: " << logSafe(raw.Format));
  } else {
    LOG4CPLUS_WARN(rerevuverLogger(), "decodedMediaSegment(): Not okay: " << logSafe(raw.Format));
  }
}

namespace {
std::atomic<std::uint64_t> shownPictures{0};
std::mutex showingMutex;
// Names are added and not removed, so a viewer still counts after it is gone, and two viewers of
// the same name count as one.
std::set<std::string> showingViewers;
}  // namespace

// Relaxed order is enough, because the number stands alone and guards no other data.
std::uint64_t Nm_MatrixViewer3::picturesShown() { return shownPictures.load(std::memory_order_relaxed); }

bool Nm_MatrixViewer3::showedPictures(const std::string& viewer) {
  std::lock_guard<std::mutex> lock(showingMutex);
  return showingViewers.count(viewer) != 0;
}

void Nm_MatrixViewer3::decodedMediaSample() {
  shownPictures.fetch_add(1, std::memory_order_relaxed);
  // Keeps the lock and the set to each viewer's first picture; later ones touch only the atomic
  // counter.
  if (!showedPicture_) {
    showedPicture_ = true;
    std::lock_guard<std::mutex> lock(showingMutex);
    showingViewers.insert(name());
  }
  status_.clear();
  paintNow();
}

void Nm_MatrixViewer3::paint(win::HDC dc) {
  if (!dib_ || !dc) return;
  if (stretch_) {
    // The client rectangle starts at 0, 0, so right and bottom are its width and height. A 320 x
    // 240 placeholder in a 640 x 480 client area is doubled each way.
    win::RECT client;
    win::GetClientRect(hwnd(), &client);
    // This mode drops surplus lines when shrinking instead of combining them, which is cheap
    // enough to do for each picture.
    win::SetStretchBltMode(dc, win::COLORONCOLOR);
    win::StretchBlt(dc, 0, 0, client.right, client.bottom, dib_->dc(), 0, 0, dib_->width(), dib_->height(),
                    win::SRCCOPY);
  } else {
    win::BitBlt(dc, 0, 0, dib_->width(), dib_->height(), dib_->dc(), 0, 0, win::SRCCOPY);
  }
  // Painted last, so that the text lies over the picture.
  status_.paint(dc, font_.get());
}

void Nm_MatrixViewer3::paintNow() {
  // Draws at once instead of waiting for WM_PAINT. A status can change while there is no window,
  // hence the test.
  if (!win::IsWindow(hwnd())) return;
  const win::HDC dc = win::GetDC(hwnd());
  paint(dc);
  win::ReleaseDC(hwnd(), dc);
}

void Nm_MatrixViewer3::onPaint() {
  win::PAINTSTRUCT ps;
  // BeginPaint also validates the update region; without it Windows would keep sending WM_PAINT.
  const win::HDC dc = win::BeginPaint(hwnd(), &ps);
  paint(dc);
  win::EndPaint(hwnd(), &ps);
}

bool Nm_MatrixViewer3::processWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                                            win::LRESULT& result, int mapId) {
  if (mapId == 0 && msg == win::WM_PAINT) {
    onPaint();
    result = 0;
    return true;
  }
  // Claimed without filling anything, so that no background flashes up between pictures.
  if (mapId == 0 && msg == win::WM_ERASEBKGND) {
    result = 0;
    return true;
  }
  return Nm_RawWnd::processWindowMessage(hwnd, msg, wParam, lParam, result, mapId);
}

void Nm_MatrixViewer3::DriverStream(std::unique_ptr<NMDriverStreamRec> rec) {
  driverStream_.subscribe(site(), std::move(rec));
}

void Nm_MatrixViewer3::onDriverOutput(std::unique_ptr<NVDriverOutputRec> rec) {
  driverStream_.replay(std::move(rec), name());
}

}  // namespace ks
