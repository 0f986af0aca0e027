// A MatrixViewer2's local preview: a stream whose header has the codec
// "VideoPreview" carries no coded video, only key samples whose payload is
// the path ("/preview/...") of a preview source on this machine. The
// preview subscribes to that source and shows its pictures with a thread
// viewer of its own, on the conversation's thread, with the service's
// device group; its vision feedback is dropped.
//
// Owned by the viewer and used on its thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "domainschema/MediaRecords.gen.h"
#include "mediaplayer/interfaces/VideoPreview.h"
#include "rerevuver/threadviewer/Nm_ThreadViewerSite.h"
#include "rerevuver/schema/LiveView.gen.h"

namespace ks {

class Nm_MatrixViewer2;
class Nm_PreviewDecoder;
class Nm_ThreadViewer;

class Nm_MatrixPreview final : public VideoPreviewListener, public Nm_ThreadViewerSite {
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
  void unsubscribe();

  // VideoPreviewListener: pictures of the announced size, two bytes per
  // pixel (YUY2), top row first.
  void previewFormat(std::int32_t width, std::int32_t height) override;
  void previewPicture(const std::uint8_t* data, std::int32_t stride) override;
  std::int32_t previewWidth() override { return width_; }
  std::int32_t previewHeight() override { return height_; }

  // Nm_ThreadViewerSite
  Nm_DeviceGroup& deviceGroup() override;
  std::unique_ptr<MatrixDecoder> createDecoder(std::unique_ptr<MX_DecodeStreamRec> config,
                                               MatrixDecoderSite* site) override;
  NMApartmentProtocol& backChannel() override;

  const std::string& path() const { return path_; }
  const Nm_ThreadViewer* viewer() const { return viewer_.get(); }
  void forgetDecoder(const Nm_PreviewDecoder* decoder);

 private:
  Nm_MatrixViewer2& owner_;
  std::string path_;
  std::unique_ptr<Nm_ThreadViewer> viewer_;
  Nm_PreviewDecoder* decoder_ = nullptr;
  std::unique_ptr<NMApartmentProtocolDummy> dummy_;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
};

}  // namespace ks
