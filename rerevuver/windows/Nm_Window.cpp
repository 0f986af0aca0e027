/*
 * Turns stream callbacks into pictures in a window. onSegment() stores the picture header and
 * makes a device of that size, makeSurfaces() creates the surfaces once the device is ready, and
 * onSample() renders into the work surface and presents it, so samples before the first picture
 * header are dropped. Header, device and surfaces belong together and are replaced as a set. The
 * window options, read in initWndDerived(), choose the surface format and the way to the back
 * buffer.
 */
#include "rerevuver/windows/Nm_Window.h"

#include "domainschema/MediaSampleKind.h"
#include "kscore/base/AssertionException.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/surfacecopy/RenderSample.h"
#include "rerevuver/base/RerEvuverLog.h"
#include "rerevuver/conversations/Nm_ConvSite.h"
#include "rerevuver/streams/Nm_Stream.h"
#include "rerevuver/windows/Nm_GlobalWindowTable.h"

namespace ks {

Nm_Window::Nm_Window() = default;

Nm_Window::~Nm_Window() {
  leaveStreams();
  stretch_.reset();
  work_.reset();
  header_.reset();
  device_.reset();
}

void Nm_Window::leaveStreams() {
  for (Nm_Stream* s : streams_) s->removeListener(this);
  streams_.clear();
}

void Nm_Window::onWindow(std::unique_ptr<NMWindowRec> rec) {
  LOG4CPLUS_INFO(rerevuverLogger(), *rec);
  win::HWND parent = 0;
  // A named conversation whose handle is 0 has the same effect as an empty Parent: create() makes
  // a top-level window.
  if (!rec->Parent.empty()) parent = site().findConv(rec->Parent).asWindow()->hwnd();
  create(parent, std::move(rec));
}

void Nm_Window::initWndDerived() {
  useYuv_ = hasWindowOption(":use_yuv:");
  if (hasWindowOption(":global:")) {
    // This runs even when no window came about; the entry is then 0, which globalWindow() also
    // returns for an unknown name.
    setGlobalWindow(name(), hwnd());
    LOG4CPLUS_INFO(rerevuverLogger(),
                   logName() << " initWndDerived(): assigned as global window: 0x" << std::hex << hwnd());
  }
}

void Nm_Window::onReceiveStream(std::unique_ptr<NMReceiveStreamRec> rec) {
  listenTo(*site().findConv(rec->Stream).asStream());
}

void Nm_Window::listenTo(Nm_Stream& stream) {
  stream.addListener(this);
  streams_.insert(&stream);
}

void Nm_Window::onSegment(Nm_Stream&, const MediaSegmentRec& header) {
  // Because such headers are skipped, a stored header_ has RawVideo, which makeSurfaces() and
  // onSample() dereference without a check.
  if (!header.RawVideo) return;
  header_ = header.clone();
  LOG4CPLUS_INFO(rerevuverLogger(), logName() << " seg: " << *header_);
  device_ = createDevice(hwnd(), header_->RawVideo->Width, header_->RawVideo->Height, nullptr);
  // makeSurfaces() returns early while work_ is set, so without these resets the new device would
  // be used with surfaces of the old one and its size.
  work_.reset();
  stretch_.reset();
  makeSurfaces();
}

bool Nm_Window::makeSurfaces() {
  if (work_) return true;
  if (!device_ || !device_->ready()) return false;
  const int w = header_->RawVideo->Width, h = header_->RawVideo->Height;
  format_ = useYuv_ ? win::D3DFMT_UYVY : device_->backBufferFormat();
  work_ = device_->createSurface(win::D3DPOOL_SYSTEMMEM, w, h, format_);
  if (useYuv_) stretch_ = device_->createSurface(win::D3DPOOL_DEFAULT, w, h, win::D3DFMT_UYVY);
  // Both surfaces or neither: a work_ kept alone would make the next call report success with no
  // stretch_ to copy through.
  if (!work_ || (useYuv_ && !stretch_)) {
    work_.reset();
    stretch_.reset();
    return false;
  }
  return true;
}

void Nm_Window::onSample(Nm_Stream&, const MediaSampleRec& sample) {
  // The decoder passes the stream's audio on as it came, beside the
  // pictures: a window leaves it alone, as it does the control samples.
  if (!isPictureSample(sample.F)) return;
  // Before the first picture header, or while the device cannot be made,
  // there is nothing to render into; the surfaces are made once it can.
  if (!header_ || !makeSurfaces()) return;
  // The lock object lives only inside this block, so it is gone before the surface is moved below.
  // After a failed rendering those steps still run, with whatever the surface holds.
  try {
    Nm_SurfaceLock lock(work_, nullptr);
    RenderSampleRequest request;
    request.sample = &sample;
    request.outputWidth = header_->RawVideo->Width;
    request.outputHeight = header_->RawVideo->Height;
    request.rawVideo = header_->RawVideo.get();
    request.surfaceFormat = format_;
    request.surfaceBits = lock.bits();
    request.surfacePitch = lock.pitch();
    renderSample(request);
  } catch (const AssertionException& e) {
    LOG4CPLUS_WARN(rerevuverLogger(), logName() << ": picture not shown: " << e.info().text);
  }
  if (useYuv_)
    device_->stretchSurface(work_, stretch_);
  else
    device_->updateBackBuffer(work_);
  device_->present(0);
}

}  // namespace ks
