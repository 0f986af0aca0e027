// The "MatrixViewer" conversation: one live channel in one window through
// Direct3D. Its frame decoder writes every picture straight into a locked
// surface of the picture's format (UYVY or YUY2 through system memory,
// YV12 or NV12 in video memory, grey formats for luma-only pictures), which
// is stretched onto the back buffer and presented scaled to the window;
// planar pictures are converted into the back buffer. Audio goes to an
// audio renderer. Media come from its own connection (Stream) or an
// external driver's stream (DriverStream).
//
// Owned by the live-view service and used on its apartment's thread, which
// owns the window and the device; nothing is locked. Between pictures the
// decode surface stays locked, and the decoder is given its address after
// every lock and none while it is unlocked.
#pragma once

#include <memory>

#include "mediaplayer/interfaces/AudioRndr.h"
#include "mediaplayer/interfaces/MatrixDecoder.h"
#include "rerevuver/conversations/Nm_StreamBase.h"
#include "rerevuver/device/Nm_Device.h"
#include "rerevuver/drivers/Nm_DriverStream.h"
#include "rerevuver/viewers/Nm_DriverStreamLink.h"
#include "rerevuver/windows/Nm_RawWnd.h"

namespace ks {

class Nm_MatrixViewer final : public Nm_StreamBase,
                              public Nm_RawWnd,
                              public MatrixDecoderSite,
                              public Nm_DriverStream {
 public:
  Nm_MatrixViewer();
  ~Nm_MatrixViewer() override;

  // NMConversationProtocol (Stream is the stream base's)
  void Window(std::unique_ptr<NMWindowRec> rec) override { onWindow(std::move(rec)); }
  void DriverStream(std::unique_ptr<NMDriverStreamRec> rec) override;
  void unlink() override;
  // Parent: the window of the Window conversation it names, else none.
  void onWindow(std::unique_ptr<NMWindowRec> rec);

  // MediaQueryProtocol
  void MediaSegment(std::unique_ptr<MediaSegmentRec> rec) override { onMediaSegment(std::move(rec)); }
  void MediaSample(std::unique_ptr<MediaSampleRec> rec) override { onMediaSample(std::move(rec)); }
  void onMediaSegment(std::unique_ptr<MediaSegmentRec> header);
  void onMediaSample(std::unique_ptr<MediaSampleRec> sample);

  // MatrixDecoderSite
  void decodedMediaSegment(std::unique_ptr<MediaSegmentRec> segment) override;
  void decodedMediaSample() override;
  void decodedPlanarFrame(const PlanarFrame& frame) override;
  std::shared_ptr<com::SharedCharge> pictureCharge() override { return Nm_StreamBase::pictureCharge(); }

  // Nm_DriverStream
  void onDriverOutput(std::unique_ptr<NVDriverOutputRec> rec) override;
  void onExtStreamGone(Nm_ExtStream& stream) override { driverStream_.forget(stream); }

  Nm_Device* device() const { return device_.get(); }
  win::IDirect3DSurface9* decodeSurface() const { return decode_.get(); }
  win::IDirect3DSurface9* stretchSurface() const { return stretch_.get(); }
  const AudioRndr* audio() const { return audio_.get(); }

 private:
  void onPicturesRefused() override;
  // Locks the decode surface (D3DLOCK_DISCARD) unless it is locked, and
  // points the decoder at it.
  void lockOutput();
  void unlockOutput();
  // Surfaces of `format` for the current picture: the stretch surface in
  // video memory, the decode surface in system memory or (direct) the same.
  bool tryYV12(win::D3DFORMAT format, bool direct);
  void pointDecoder();
  // Grey chroma in a planar decode surface that takes luma-only pictures.
  void neutralChroma(int height);
  void showBlack();

  bool locked_ = false;
  std::unique_ptr<MatrixDecoder> decoder_;
  std::unique_ptr<AudioRndr> audio_;
  std::int32_t lockedPitch_ = 0;
  std::uint8_t* lockedBits_ = nullptr;
  com::ComPtr<Nm_Device> device_;
  std::unique_ptr<MediaSegmentRec> outputHeader_;
  com::ComPtr<win::IDirect3DSurface9> decode_;
  com::ComPtr<win::IDirect3DSurface9> stretch_;
  Nm_DriverStreamLink driverStream_;
  bool opening_ = false;
};

}  // namespace ks
