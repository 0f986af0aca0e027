/*
 * Takes a live channel from media header to screen. A header builds the decoder and, given a wave
 * format, an audio renderer; samples go to one or the other. The decoder answers through the site
 * calls: a picture header makes the device and surfaces, a finished picture is stretched and
 * presented, a planar one is converted into the back buffer. The lock state and the decoder's
 * output address must agree, so lockOutput() and unlockOutput() pass changes on through
 * pointDecoder().
 */
#include "rerevuver/viewers/Nm_MatrixViewer.h"

#include <cstring>

#include "domainschema/MediaSampleKind.h"
#include "domainschema/RawVideoFormat.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "mediaplayer/audio/CompressedAudioRndrImpl.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/create/DecoderCreation.h"
#include "mediaplayer/surfacecopy/RenderSample.h"
#include "rerevuver/base/RerEvuverLog.h"
#include "rerevuver/conversations/Nm_ConvSite.h"
#include "rerevuver/streams/Nm_SampleLog.h"
#include "rerevuver/viewers/Nm_ScopedFlag.h"
#include "rerevuver/windows/Nm_Window.h"

namespace ks {
namespace {

std::int32_t signedHr(win::HRESULT hr) { return static_cast<std::int32_t>(hr); }

}  // namespace

Nm_MatrixViewer::Nm_MatrixViewer()
    : driverStream_(
          *this, [this](std::unique_ptr<MediaSegmentRec> rec) { onMediaSegment(std::move(rec)); },
          [this](std::unique_ptr<MediaSampleRec> rec) { onMediaSample(std::move(rec)); }) {}

Nm_MatrixViewer::~Nm_MatrixViewer() {
  // The subscription ends before anything it feeds is torn down. unlockOutput() needs both the
  // surface to unlock and the decoder to take the address from, so those go after it.
  driverStream_.leave();
  unlockOutput();
  stretch_.reset();
  decode_.reset();
  outputHeader_.reset();
  device_.reset();
  audio_.reset();
  decoder_.reset();
}

void Nm_MatrixViewer::unlink() {
  Nm_StreamBase::unlink();
  driverStream_.leave();
}

void Nm_MatrixViewer::onWindow(std::unique_ptr<NMWindowRec> rec) {
  win::HWND parent = 0;
  if (!rec->Parent.empty()) parent = site().findConv(rec->Parent).asWindow()->hwnd();
  create(parent, std::move(rec));
}

void Nm_MatrixViewer::DriverStream(std::unique_ptr<NMDriverStreamRec> rec) {
  driverStream_.subscribe(site(), std::move(rec));
}

void Nm_MatrixViewer::onDriverOutput(std::unique_ptr<NVDriverOutputRec> rec) {
  driverStream_.replay(std::move(rec), name());
}

void Nm_MatrixViewer::onMediaSegment(std::unique_ptr<MediaSegmentRec> header) {
  LOG4CPLUS_INFO(rerevuverLogger(), *header);
  if (stopped()) return;
  // The old stream's last pictures, which a codec that reorders still
  // holds, are shown before the new stream's.
  if (decoder_) {
    // The decoder may write those pictures during endOfStream(), so it needs a locked buffer
    // first.
    lockOutput();
    decoder_->endOfStream();
  }
  // The old renderer goes even when the new header has no audio.
  audio_.reset();
  if (header->WaveFormatEx) audio_ = createAudioRndrImpl(header->Id, header->WaveFormatEx.release());
  std::unique_ptr<MX_DecodeStreamRec> config = MX_DecodeStreamRec::create();
  config->Id = name();
  // Read before the next line gives the header away; the wave format has already been taken out of
  // it.
  config->VideoCodingType = header->VcType;
  config->MediaSegment.reset(std::move(header));
  std::unique_ptr<MatrixDecoder> next;
  {
    // During creation the new decoder may already report a picture header while decoder_ is still
    // the old one. The flag makes pointDecoder() hold back, so the old decoder isn't given the new
    // surface; the call after the swap hands it to the new one.
    Nm_ScopedFlag opening(opening_);
    next = createMatrixDecoder(std::move(config), this);
  }
  decoder_ = std::move(next);
  pointDecoder();
  if (!decoder_->refusal().empty()) picturesRefused();
}

void Nm_MatrixViewer::onMediaSample(std::unique_ptr<MediaSampleRec> sample) {
  if (stopped()) return;
  if (isAudioSample(sample->F)) {
    if (audio_)
      audio_->inputSample(*sample);
    else
      logDroppedSample("dropping audio sample: ", *sample);
    return;
  }
  if (!decoder_) {
    logDroppedSample("dropping sample: ", *sample);
    return;
  }
  // If the surface is still locked, this just gives the decoder the same address again.
  lockOutput();
  decoder_->decodeSample(*sample, 0);
  // Checked after decodeSample() has returned, because onPicturesRefused() deletes the decoder.
  if (!decoder_->refusal().empty()) picturesRefused();
}

void Nm_MatrixViewer::onPicturesRefused() {
  // Done while the decoder still exists, so that it loses the address before the surface is
  // unlocked for good.
  unlockOutput();
  decoder_.reset();
  audio_.reset();
}

void Nm_MatrixViewer::pointDecoder() {
  if (!decoder_ || opening_) return;
  if (locked_ && lockedBits_) {
    const int rows = outputHeader_ && outputHeader_->RawVideo ? outputHeader_->RawVideo->Height : 0;
    // The size is pitch times picture rows: a pitch of 1280 and 480 rows give 614400 bytes.
    decoder_->setOutputBuffer(lockedBits_, lockedPitch_,
                              static_cast<std::size_t>(lockedPitch_) * static_cast<std::size_t>(rows));
  } else {
    decoder_->setOutputBuffer(nullptr, 0);
  }
}

void Nm_MatrixViewer::lockOutput() {
  if (!locked_) {
    lockedPitch_ = 0;
    lockedBits_ = nullptr;
    if (decode_) {
      win::D3DLOCKED_RECT lr;
      const win::HRESULT hr = decode_->LockRect(&lr, nullptr, win::D3DLOCK_DISCARD);
      if (win::FAILED(hr)) {
        LOG4CPLUS_INFO(rerevuverLogger(), "LockRect() failed: " << signedHr(hr));
      } else {
        lockedPitch_ = lr.Pitch;
        lockedBits_ = static_cast<std::uint8_t*>(lr.pBits);
      }
    }
    // Marked locked either way, so a failed lock is not retried for every
    // sample; the decoder then has no buffer until the next picture header.
    locked_ = true;
  }
  pointDecoder();
}

void Nm_MatrixViewer::unlockOutput() {
  if (!locked_) return;
  // After a failed lock lockedBits_ is null, and there is no lock to undo.
  if (decode_ && lockedBits_) decode_->UnlockRect();
  locked_ = false;
  lockedBits_ = nullptr;
  lockedPitch_ = 0;
  pointDecoder();
}

bool Nm_MatrixViewer::tryYV12(win::D3DFORMAT format, bool direct) {
  const int w = outputHeader_->RawVideo->Width, h = outputHeader_->RawVideo->Height;
  stretch_ = device_->createSurface(win::D3DPOOL_DEFAULT, w, h, format);
  // With `direct` both pointers name one surface, so the decoder writes straight into video
  // memory.
  decode_ = direct ? stretch_ : device_->createSurface(win::D3DPOOL_SYSTEMMEM, w, h, format);
  const bool okay = stretch_ && decode_;
  LOG4CPLUS_INFO(rerevuverLogger(), "tryYV12: " << std::hex << format << std::dec << ", okay: " << (okay ? 1 : 0));
  // Half a pair is of no use: decodedMediaSample() wants both surfaces, and the next format tried
  // starts from none.
  if (!okay) {
    stretch_.reset();
    decode_.reset();
  }
  return okay;
}

void Nm_MatrixViewer::decodedMediaSegment(std::unique_ptr<MediaSegmentRec> segment) {
  // Must come while decode_ still names the surface that was locked; it is replaced below.
  unlockOutput();
  if (!segment->RawVideo) return;
  outputHeader_ = std::move(segment);
  LOG4CPLUS_INFO(rerevuverLogger(), logName() << " seg: " << *outputHeader_);
  const RawVideoRec& raw = *outputHeader_->RawVideo;
  device_ = createDevice(hwnd(), raw.Width, raw.Height, nullptr);
  decode_.reset();
  stretch_.reset();
  const RawVideoFormat format = rawVideoFormatOf(raw.Format);
  if (format == RawVideoFormat::kUYVY) {
    LOG4CPLUS_INFO(rerevuverLogger(), "Creating UYVY surfaces...");
    tryYV12(win::D3DFMT_UYVY, false);
  } else if (format == RawVideoFormat::kYUY2) {
    LOG4CPLUS_INFO(rerevuverLogger(), "Creating YUY2 surfaces...");
    tryYV12(win::D3DFMT_YUY2, false);
  } else if (format == RawVideoFormat::kYV12) {
    // NV12 is the fallback when the YV12 surface can't be made.
    if (!tryYV12(win::D3DFMT_YV12, true)) tryYV12(win::D3DFMT_NV12, true);
  } else if (format == RawVideoFormat::kY800) {
    bool okay = false;
    // Single-plane grey formats come before the planar ones, which need their chroma filled. The
    // first format that yields both surfaces ends the search. The fill takes its own lock, so it
    // has to run before lockOutput() below.
    for (win::D3DFORMAT f : {win::D3DFMT_GREY, win::D3DFMT_Y8, win::D3DFMT_Y800, win::D3DFMT_YV12, win::D3DFMT_NV12})
      if ((okay = tryYV12(f, false))) {
        if (f == win::D3DFMT_YV12 || f == win::D3DFMT_NV12) neutralChroma(raw.Height);
        break;
      }
    if (!okay) showBlack();
  }
  lockOutput();
}

void Nm_MatrixViewer::neutralChroma(int height) {
  // The decoder of a luma-only picture writes the luma plane and nothing
  // else; chroma left as the surface came would tint the grey picture.
  // Both layouts keep chroma after the luma plane, half as many rows (each
  // of a whole pitch in NV12, two half-pitch planes in YV12).
  win::D3DLOCKED_RECT lr;
  if (win::FAILED(decode_->LockRect(&lr, nullptr, 0))) return;
  const std::size_t pitch = static_cast<std::size_t>(lr.Pitch), rows = static_cast<std::size_t>(height);
  // Rounding up covers an odd height. With pitch 640 and 480 rows the fill starts at byte 307200
  // and covers 240 rows, 153600 bytes. 128 is the neutral value of 8-bit chroma.
  std::memset(static_cast<std::uint8_t*>(lr.pBits) + pitch * rows, 128, pitch * ((rows + 1) / 2));
  decode_->UnlockRect();
}

void Nm_MatrixViewer::showBlack() {
  // No surface takes a luma-only picture: the decoder gets no buffer and
  // the window shows black instead of a stale picture.
  win::IDirect3DSurface9* back = device_ ? device_->backBuffer() : nullptr;
  win::D3DLOCKED_RECT lr;
  if (!back || win::FAILED(back->LockRect(&lr, nullptr, 0))) return;
  win::D3DSURFACE_DESC desc;
  back->GetDesc(&desc);
  // Cleared row by row at four bytes per pixel, since the pitch may be wider: 640 pixels clear
  // 2560 bytes.
  for (win::UINT y = 0; y < desc.Height; ++y)
    std::memset(static_cast<std::uint8_t*>(lr.pBits) + static_cast<std::ptrdiff_t>(y) * lr.Pitch, 0,
                static_cast<std::size_t>(desc.Width) * 4);
  back->UnlockRect();
  device_->present(0);
}

void Nm_MatrixViewer::decodedMediaSample() {
  // Direct3D can't stretch from a locked surface, so the lock is given up for the copy. Locking
  // again afterwards gets the decoder an address for its next picture.
  unlockOutput();
  if (device_ && decode_ && stretch_) {
    device_->stretchSurface(decode_, stretch_);
    device_->present(0);
  }
  lockOutput();
}

void Nm_MatrixViewer::decodedPlanarFrame(const PlanarFrame& frame) {
  // Without a back buffer (device not ready) or a picture size there is
  // nothing to convert into: the picture is skipped.
  if (!device_ || !device_->backBuffer() || !outputHeader_ || !outputHeader_->RawVideo) return;
  // This path writes to the back buffer directly; the decode surface stays locked and remains the
  // decoder's.
  win::IDirect3DSurface9* back = device_->backBuffer();
  win::D3DLOCKED_RECT lr;
  if (win::FAILED(back->LockRect(&lr, nullptr, 0))) {
    LOG4CPLUS_INFO(rerevuverLogger(), "LockRect() failed...");
    return;
  }
  convertYV12ToSurface(frame, static_cast<std::uint8_t*>(lr.pBits), lr.Pitch, outputHeader_->RawVideo->Width,
                       outputHeader_->RawVideo->Height);
  // The back buffer has to be unlocked before it can be presented.
  back->UnlockRect();
  device_->present(0);
}

}  // namespace ks
