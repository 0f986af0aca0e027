// The "MatrixViewer2" conversation, the live player's fast viewer: one live
// channel in one window, decoded and rendered not here but by a thread
// viewer in a named worker apartment, to which it forwards every stream
// header, sample and setting, and its window's size and paint messages.
// It tells the recorder which computer vision it wants ("cv.detection",
// "cv.priority") once the stream is fetched, and passes on what the
// recorder answers.
//
// Owned by its registry and used on the registry's thread, which owns its
// window; the thread viewer draws into that window from the worker thread.
// Records for the apartment before a Window record named one are dropped
// with a WARN.
#pragma once

#include <memory>
#include <string>

#include "rerevuver/conversations/Nm_StreamBase.h"
#include "rerevuver/drivers/Nm_DriverStream.h"
#include "cvcore/schema/ImageProcessRecords.gen.h"
#include "rerevuver/viewers/Nm_DriverStreamLink.h"
#include "rerevuver/windows/Nm_RawWnd.h"

namespace ks {

class Nm_Apartment;
class Nm_MatrixPreview;

class Nm_MatrixViewer2 final : public Nm_StreamBase,
                               public Nm_RawWnd,
                               public Nm_DriverStream,
                               public KsTimerCallback {
 public:
  Nm_MatrixViewer2();
  ~Nm_MatrixViewer2() override;

  // NMConversationProtocol
  void Window(std::unique_ptr<NMWindowRec> rec) override;
  void Stream(std::unique_ptr<NMStreamRec> rec) override;
  void DriverStream(std::unique_ptr<NMDriverStreamRec> rec) override;
  void SetImageProcess(std::unique_ptr<DX_SetImageProcessRec> rec) override;
  void SetPanoView(std::unique_ptr<DX_PanoViewRec> rec) override;
  // Leaves the recorder and closes the thread viewer.
  void unlink() override;
  // While fetching with an image process: the vision wanted, then the image
  // process to the thread viewer.
  void resendImageSettings() override;
  virtual void sendCvControl(const DX_SetImageProcessRec& imageProcess);

  // MediaQueryProtocol
  void MediaSegment(std::unique_ptr<MediaSegmentRec> rec) override;
  void MediaSample(std::unique_ptr<MediaSampleRec> rec) override;
  void MRQInfo(std::unique_ptr<MQ_MRQInfoRec> rec) override;

  // Nm_DriverStream
  void onDriverOutput(std::unique_ptr<NVDriverOutputRec> rec) override;
  void onExtStreamGone(Nm_ExtStream& stream) override { driverStream_.forget(stream); }

  // The ":auto_fit:" check.
  void onTimer(KsTimer& timer) override;

  // Nm_RawWnd
  void onSize(int width, int height) override;
  void onPaint() override;
  void onEraseBackground(bool& handled) override { handled = true; }

  // "VMsg" with a status code; "GMsg." + name with a text. Nothing without rendering.
  void sendVMsg(const std::string& code);
  void sendGMsg(const std::string& name, const std::string& value);

  Nm_Apartment* apartment() const { return apartment_; }
  bool noRender() const { return noRender_; }

 private:
  // The apartment's entry, or null (with a WARN naming `what`) before a
  // Window record named an apartment.
  NMApartmentProtocol* entry(const char* what);
  void sendMessage(const std::string& code, const std::string& value);
  void toApartment(std::unique_ptr<MediaSegmentRec> rec);
  void toApartment(std::unique_ptr<MediaSampleRec> rec);

  Nm_Apartment* apartment_ = nullptr;
  bool noRender_ = false;
  std::unique_ptr<KsTimer> fitTimer_;
  std::unique_ptr<DX_SetImageProcessRec> imageProcess_;
  std::unique_ptr<DX_PanoViewRec> panoView_;
  std::unique_ptr<Nm_MatrixPreview> preview_;
  Nm_DriverStreamLink driverStream_;
};

// 2 when any region asks for object detection, else 1 when any asks for
// motion detection, else 0.
int cvDetectionLevel(const DX_SetImageProcessRec& imageProcess);

}  // namespace ks
