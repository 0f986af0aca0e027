// Where a thread viewer's pictures go on their way to the window: a
// Direct3D device of the window's client size from the thread's device
// group, and a system-memory work surface of that size into which each
// decoded picture is resized (nearest pixel, or dewarped), then put on the
// back buffer and presented into the window.
//
// Owned by its thread viewer; used on the viewer's thread. The window
// belongs to another thread: this only draws into it.
#pragma once

#include <cstdint>
#include <string>

#include "domainschema/MediaRecords.gen.h"
#include "rerevuver/device/Nm_Device.h"

namespace ks {

class Nm_ViewerDewarp;

// What the decoder writes and the work surface holds: YUY2 ("YUY2/C2"), or
// RGB ("RGB/C3", "RGB888/C3") in a surface of the back buffer's format.
enum class Nm_SurfaceMode : int { kNoSurface = 0, kYuy2Surface = 1, kRgbSurface = 2 };

class Nm_ViewerSurface {
 public:
  // `group` (not owned) outlives the surface.
  Nm_ViewerSurface(win::HWND window, Nm_DeviceGroup& group, std::string name);

  // The window was resized: a new device at the next picture.
  void markResize() { recreate_ = true; }
  // The picture's size may have changed: taken again at the next picture.
  void markGeometryChanged() { geometryChanged_ = true; }
  // Whether the size had changed; the change counts as taken.
  bool takeGeometryChange();

  // A device of the window's client size when the window was resized or
  // none is held (width made even, at least 32 each way; 320 x 240 when the
  // client size cannot be had); true when a size was taken.
  bool takeDevice();
  // A new work surface when `mode` is not the one it was made for; true
  // when a surface was asked for.
  bool makeWorkSurface(Nm_SurfaceMode mode);
  // After a change, the picture's size and the device's as the two ends of
  // the resize.
  void takeGeometry(const RawVideoRec& raw);
  // Resizes (or dewarps) the decoded picture into the work surface.
  void copyPicture(const std::uint8_t* picture, int stride, Nm_ViewerDewarp& dewarp, int preset);

  // The work surface onto the back buffer, when the device is ready and a
  // work surface exists; true when so.
  bool toBackBuffer();
  void present();
  // A lost device gives new surfaces: the next picture makes them.
  void dropIfLost();
  // The work surface and the device.
  void release();

  win::HWND window() const { return window_; }
  Nm_Device* device() const { return device_.get(); }
  bool hasWorkSurface() const { return static_cast<bool>(work_); }
  // The size last taken for a device.
  int lastWidth() const { return lastDeviceW_; }
  int lastHeight() const { return lastDeviceH_; }

 private:
  win::HWND window_;
  Nm_DeviceGroup& group_;
  std::string name_;
  com::ComPtr<Nm_Device> device_;
  com::ComPtr<win::IDirect3DSurface9> work_;
  Nm_SurfaceMode currentMode_ = Nm_SurfaceMode::kNoSurface;
  bool recreate_ = true;
  bool geometryChanged_ = true;
  // The whole decoded picture is shown, at the device's size.
  int srcW_ = 0, srcH_ = 0;
  int dstW_ = 0, dstH_ = 0;
  int lastDeviceW_ = 0, lastDeviceH_ = 0;
};

}  // namespace ks
