// The "Window" conversation: a window that shows the decoded pictures of
// the Stream conversations it listens to (ReceiveStream), through a
// Direct3D device of its own made for each new picture size. Every picture
// is rendered into a system-memory surface, moved to the back buffer
// (":use_yuv:" through a UYVY surface and a stretch) and presented scaled
// to the whole client area. It is also the parent the matrix viewers name.
//
// Owned by the live-view service and used on its apartment's thread, which
// owns the window. It leaves its streams' listener sets when it goes, and
// forgets a stream that goes first.
#pragma once

#include <memory>
#include <set>

#include "rerevuver/conversations/Nm_Conv.h"
#include "rerevuver/device/Nm_Device.h"
#include "rerevuver/streams/Nm_StreamListener.h"
#include "rerevuver/windows/Nm_RawWnd.h"

namespace ks {

// A conversation with a window.
class Nm_Wnd : public Nm_Conv, public Nm_RawWnd {};

class Nm_Window final : public Nm_Wnd, public Nm_StreamListener {
 public:
  Nm_Window();
  ~Nm_Window() override;

  // NMConversationProtocol
  void Window(std::unique_ptr<NMWindowRec> rec) override { onWindow(std::move(rec)); }
  void ReceiveStream(std::unique_ptr<NMReceiveStreamRec> rec) override { onReceiveStream(std::move(rec)); }
  Nm_Window* asWindow() override { return this; }
  void unlink() override { leaveStreams(); }

  // Parent: the window of the Window conversation it names, else none.
  void onWindow(std::unique_ptr<NMWindowRec> rec);
  // Joins the listeners of the Stream conversation it names.
  void onReceiveStream(std::unique_ptr<NMReceiveStreamRec> rec);
  void listenTo(Nm_Stream& stream);
  void initWndDerived() override;

  // Nm_StreamListener
  void onSegment(Nm_Stream& stream, const MediaSegmentRec& header) override;
  void onSample(Nm_Stream& stream, const MediaSampleRec& sample) override;
  void onStreamGone(Nm_Stream& stream) override { streams_.erase(&stream); }

  bool useYuv() const { return useYuv_; }
  Nm_Device* device() const { return device_.get(); }

 private:
  void leaveStreams();
  // The work surface (and with ":use_yuv:" the stretch surface) of the
  // current picture size; none while the device is not ready.
  bool makeSurfaces();

  bool useYuv_ = false;
  com::ComPtr<Nm_Device> device_;
  std::unique_ptr<MediaSegmentRec> header_;
  com::ComPtr<win::IDirect3DSurface9> work_;
  com::ComPtr<win::IDirect3DSurface9> stretch_;
  win::D3DFORMAT format_ = win::D3DFMT_UNKNOWN;
  std::set<Nm_Stream*> streams_;
};

}  // namespace ks
