// A MatrixViewer2's local preview: a stream whose header has the codec
// "VideoPreview" carries no coded video, only key samples whose payload is
// the path ("/preview/...") of a preview source on this machine. The
// preview subscribes to that source and shows its pictures with a thread
// viewer of its own, on the conversation's thread, with the service's
// device group; its vision feedback is dropped. A source that shows its
// pictures on the screen itself gives a move sink, which hears of the
// window's moves: a size change at once, any other move at the next check
// of the window's place (once a second).
//
// Owned by the viewer and used on its thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "domainschema/MediaRecords.gen.h"
#include "kscore/base/ExecutionModel.h"
#include "mediaplayer/interfaces/VideoPreview.h"
#include "platform/gfx/GfxTypes.h"
#include "rerevuver/threadviewer/Nm_ThreadViewerSite.h"
#include "rerevuver/schema/LiveView.gen.h"

namespace ks {

class Nm_MatrixViewer2;
class Nm_PreviewDecoder;
class Nm_ThreadViewer;

class Nm_MatrixPreview final : public VideoPreviewListener, public Nm_ThreadViewerSite, public KsTimerCallback {
 public:
  explicit Nm_MatrixPreview(Nm_MatrixViewer2& owner);
  // Leaves the source first: it must not call a listener that is going.
  ~Nm_MatrixPreview() override;
  Nm_MatrixPreview(const Nm_MatrixPreview&) = delete;
  Nm_MatrixPreview& operator=(const Nm_MatrixPreview&) = delete;

  // A new thread viewer for the stream; the header itself is not needed.
  void onSegment(std::unique_ptr<MediaSegmentRec> header);
  // A key sample's path subscribes; a "VErr:" marker unsubscribes and shows
  // the status.
  void onSample(std::unique_ptr<MediaSampleRec> sample);
  // Leaves the source and forgets its move sink, which goes with it.
  void unsubscribe();
  // The viewer's window changed size: the move sink is told at once.
  void windowResized();
  bool hasMoveSink() const { return moveSink_ != nullptr; }

  // VideoPreviewListener: pictures of the announced size, two bytes per
  // pixel (YUY2), top row first.
  void previewFormat(std::int32_t width, std::int32_t height) override;
  void previewPicture(const std::uint8_t* data, std::int32_t stride) override;
  std::int32_t previewWidth() override { return width_; }
  std::int32_t previewHeight() override { return height_; }
  win::HWND previewWindow() override;
  // The first sink starts the check of the window's place.
  void setMoveSink(VideoPreviewMoveSink* sink) override;

  // KsTimerCallback: the check of the window's place.
  void onTimer(KsTimer& timer) override;

  // Nm_ThreadViewerSite
  Nm_DeviceGroup& deviceGroup() override;
  std::unique_ptr<MatrixDecoder> createDecoder(std::unique_ptr<MX_DecodeStreamRec> config,
                                               MatrixDecoderSite* site) override;
  NMApartmentProtocol& backChannel() override;
  void picturesRefused(const std::string& viewer, const std::string& why) override;

  const std::string& path() const { return path_; }
  const Nm_ThreadViewer* viewer() const { return viewer_.get(); }
  void forgetDecoder(const Nm_PreviewDecoder* decoder);

 private:
  Nm_MatrixViewer2& owner_;
  std::string path_;
  std::unique_ptr<Nm_ThreadViewer> viewer_;
  Nm_PreviewDecoder* decoder_ = nullptr;
  std::unique_ptr<NMApartmentProtocolDummy> dummy_;
  VideoPreviewMoveSink* moveSink_ = nullptr;
  std::unique_ptr<KsTimer> moveTimer_;
  win::RECT windowRect_{};
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
};

}  // namespace ks
