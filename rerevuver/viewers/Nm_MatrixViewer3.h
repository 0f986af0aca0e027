// The "MatrixViewer3" conversation: one live channel in one window, decoded
// on the conversation's own thread by a frame decoder that writes 24-bit
// RGB straight into a DIB section, which is blitted into the window (scaled
// to it with ":stretch:") with a status line over it: "Player." texts for
// requesting, connected, connection errors, a channel the recorder does not
// serve and the recorder's "VErr:" markers, cleared by the next picture.
// Audio goes to an audio renderer.
// Its media come from its own media connection (a Stream record) or from an
// external driver's stream (a DriverStream record).
//
// Owned by the live-view service and used on its apartment's thread, which
// also owns the window, runs the decoder and the auto-fit timer; nothing is
// locked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mediaplayer/interfaces/AudioRndr.h"
#include "mediaplayer/interfaces/MatrixDecoder.h"
#include "rerevuver/conversations/Nm_StreamBase.h"
#include "rerevuver/drivers/Nm_DriverStream.h"
#include "rerevuver/dibpaint/Nm_DibSection.h"
#include "rerevuver/dibpaint/Nm_PointFont.h"
#include "rerevuver/dibpaint/Nm_StatusLine.h"
#include "rerevuver/viewers/Nm_DriverStreamLink.h"
#include "rerevuver/windows/Nm_RawWnd.h"

namespace ks {

class Nm_MatrixViewer3 final : public Nm_StreamBase,
                               public Nm_RawWnd,
                               public MatrixDecoderSite,
                               public Nm_DriverStream,
                               public KsTimerCallback {
 public:
  Nm_MatrixViewer3();
  ~Nm_MatrixViewer3() override;

  // NMConversationProtocol (Stream is the stream base's)
  void Window(std::unique_ptr<NMWindowRec> rec) override { onWindow(std::move(rec)); }
  void DriverStream(std::unique_ptr<NMDriverStreamRec> rec) override;
  void unlink() override;

  // The parent named by Parent ("global.hwnd." property, "hwnd:N" or a
  // Window conversation), the ":auto_fit:" timer, then the window.
  void onWindow(std::unique_ptr<NMWindowRec> rec);
  // 1 "NS:ConnectionError" (and the media connection is dropped),
  // 2 "NS:Connected", 3 "NS:Disconnected", 4 "NS:NotAvailable"; always
  // repainted.
  void onStatus(int code) override;

  // MediaQueryProtocol
  void MediaSegment(std::unique_ptr<MediaSegmentRec> rec) override { onMediaSegment(std::move(rec)); }
  void MediaSample(std::unique_ptr<MediaSampleRec> rec) override { onMediaSample(std::move(rec)); }
  // A new decoder (and audio renderer) per stream header.
  void onMediaSegment(std::unique_ptr<MediaSegmentRec> header);
  // Audio, "VErr:" markers, pictures.
  void onMediaSample(std::unique_ptr<MediaSampleRec> sample);

  // MatrixDecoderSite: an RGB24 DIB per output header, a paint per picture.
  void decodedMediaSegment(std::unique_ptr<MediaSegmentRec> segment) override;
  void decodedMediaSample() override;
  // How many pictures the process's viewers have shown, all together, and
  // whether a viewer of this name showed any: lets a program tell a run,
  // or a channel, that showed nothing. Any thread.
  static std::uint64_t picturesShown();
  static bool showedPictures(const std::string& viewer);
  std::int32_t outputFormatFlags() override { return kOutputRgb; }
  std::shared_ptr<com::SharedCharge> pictureCharge() override { return Nm_StreamBase::pictureCharge(); }

  // Nm_DriverStream
  void onDriverOutput(std::unique_ptr<NVDriverOutputRec> rec) override;
  void onExtStreamGone(Nm_ExtStream& stream) override { driverStream_.forget(stream); }

  // The ":auto_fit:" check.
  void onTimer(KsTimer& timer) override;

  // Nm_RawWnd
  void initWndDerived() override { onWindowCreated(); }
  void onPaint() override;
  // WM_PAINT and WM_ERASEBKGND are this viewer's; the rest the raw window's.
  bool processWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                            win::LRESULT& result, int mapId) override;

  // The status line becomes the text of "Player." + code.
  void setStatus(const std::string& code);
  void paint(win::HDC dc);
  void paintNow();
  // A blue 320 x 240 picture with a black border.
  void showPlaceholder();

  const std::u16string& statusText() const { return status_.text(); }
  const Nm_DibSection* dib() const { return dib_.get(); }
  bool dibReady() const { return dibReady_; }
  const AudioRndr* audio() const { return audio_.get(); }
  const MediaSegmentRec* outputHeader() const { return outputHeader_.get(); }

 private:
  void onWindowCreated();
  void onPicturesRefused() override;

  std::unique_ptr<MatrixDecoder> decoder_;
  std::unique_ptr<AudioRndr> audio_;
  std::unique_ptr<MediaSegmentRec> outputHeader_;
  std::unique_ptr<Nm_DibSection> dib_;
  Nm_StatusLine status_;
  bool dibReady_ = false;
  Nm_GdiObject brush_;
  Nm_GdiObject pen_;
  Nm_GdiObject font_;
  bool stretch_ = false;
  std::unique_ptr<KsTimer> fitTimer_;
  Nm_DriverStreamLink driverStream_;
  // Set while a new decoder is being opened: it is not ours to reach yet.
  bool opening_ = false;
  bool showedPicture_ = false;
  bool announcedWhileOpening_ = false;
};

}  // namespace ks
