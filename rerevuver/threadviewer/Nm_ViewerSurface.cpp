/*
 * Carries a decoded picture to the window through a system-memory work surface and the device's
 * back buffer. For a picture the order is takeDevice, makeWorkSurface, takeGeometry, copyPicture,
 * toBackBuffer and present, since each step relies on what the earlier ones set up. The current
 * mode records which kind of work surface is held, and resetting it is what makes the next
 * makeWorkSurface build a new one.
 */
#include "rerevuver/threadviewer/Nm_ViewerSurface.h"

#include <algorithm>

#include "platform/imaging/ColorConvert.h"
#include "platform/imaging/Resize.h"
#include "rerevuver/base/RerEvuverLog.h"
#include "rerevuver/threadviewer/Nm_ViewerDewarp.h"

namespace ks {
namespace {

constexpr int kMinDeviceSide = 32;
constexpr int kFallbackWidth = 320;
constexpr int kFallbackHeight = 240;

}  // namespace

Nm_ViewerSurface::Nm_ViewerSurface(win::HWND window, Nm_DeviceGroup& group, std::string name)
    : window_(window), group_(group), name_(std::move(name)) {}

bool Nm_ViewerSurface::takeGeometryChange() {
  const bool changed = geometryChanged_;
  geometryChanged_ = false;
  return changed;
}

// The work surface was created by the device, so it is let go first.
void Nm_ViewerSurface::release() {
  group_.releaseScratch(this);
  work_.reset();
  currentMode_ = Nm_SurfaceMode::kNoSurface;
  device_.reset();
}

bool Nm_ViewerSurface::takeDevice() {
  if (!recreate_ && device_) return false;
  recreate_ = false;
  int width = kFallbackWidth, height = kFallbackHeight;
  win::RECT client{};
  if (win::GetClientRect(window_, &client)) {
    // A client rectangle starts at 0,0, so right and bottom are its width and height. A minimized
    // window's empty one becomes 32 x 32.
    width = std::max(kMinDeviceSide, static_cast<int>(client.right));
    // An odd width goes up by one, 641 to 642, because YUY2 stores pixels in pairs.
    width += width & 1;
    height = std::max(kMinDeviceSide, static_cast<int>(client.bottom));
  }
  // At an unchanged size the device and its work surface are kept, yet the geometry is still
  // marked and true returned.
  if (!device_ || device_->width() != width || device_->height() != height) {
    release();
    device_ = group_.getDevice(window_, width, height);
    LOG4CPLUS_INFO(rerevuverLogger(), name_ << " device: " << width << "x" << height);
  }
  lastDeviceW_ = width;
  lastDeviceH_ = height;
  geometryChanged_ = true;
  return true;
}

bool Nm_ViewerSurface::makeWorkSurface(Nm_SurfaceMode mode) {
  if (mode == currentMode_ || !device_) return false;
  work_.reset();
  currentMode_ = mode;
  if (mode == Nm_SurfaceMode::kNoSurface) return false;
  const win::D3DFORMAT format =
      mode == Nm_SurfaceMode::kYuy2Surface ? win::D3DFMT_YUY2 : device_->backBufferFormat();
  work_ = device_->createSurface(win::D3DPOOL_SYSTEMMEM, device_->width(), device_->height(), format);
  return true;
}

void Nm_ViewerSurface::takeGeometry(const RawVideoRec& raw) {
  // Without a device the mark stays set, so the sizes are taken once there is one.
  if (!geometryChanged_ || !device_) return;
  geometryChanged_ = false;
  srcW_ = raw.Width;
  srcH_ = raw.Height;
  dstW_ = device_->width();
  dstH_ = device_->height();
}

void Nm_ViewerSurface::copyPicture(const std::uint8_t* picture, int stride, Nm_ViewerDewarp& dewarp, int preset) {
  if (srcW_ <= 0 || srcH_ <= 0 || dstW_ <= 0 || dstH_ <= 0) return;
  Nm_SurfaceLock lock(work_, nullptr);
  if (currentMode_ == Nm_SurfaceMode::kYuy2Surface) {
    ipp::ippiResizeYUV422_8u_C2R(picture, stride, {srcW_, srcH_}, lock.bits(), lock.pitch(), {dstW_, dstH_},
                                 ipp::IPPI_INTER_NN);
    return;
  }
  // The picture goes through the scratch buffer at the surface's size, then
  // into the surface's own pixel format.
  const int scratchStride = dstW_ * 3;
  // Three bytes a pixel without row padding: 640 x 480 gives a stride of 1920 and 921,600 bytes.
  // The cast comes before the multiplication so that the product is not computed in int.
  std::uint8_t* scratch = group_.reserveScratch(this, static_cast<std::size_t>(scratchStride) * dstH_);
  if (!dewarp.into(picture, stride, srcW_, srcH_, scratch, scratchStride, dstW_, dstH_, preset))
    ipp::ippiResize_8u_C3R(picture, stride, {srcW_, srcH_}, scratch, scratchStride, {dstW_, dstH_},
                           ipp::IPPI_INTER_NN);
  const win::D3DFORMAT format = device_->backBufferFormat();
  if (format == win::D3DFMT_X8R8G8B8 || format == win::D3DFMT_A8R8G8B8)
    ipp::ippiCopy_8u_C3AC4R(scratch, scratchStride, lock.bits(), lock.pitch(), {dstW_, dstH_});
  else
    LOG4CPLUS_WARN(rerevuverLogger(), name_ << ": no conversion into the surface format " << format);
}

bool Nm_ViewerSurface::toBackBuffer() {
  if (!device_ || !device_->ready() || !work_) return false;
  // A YUY2 surface differs in format from the back buffer and goes through the stretch target; an
  // RGB one already shares its format.
  if (currentMode_ == Nm_SurfaceMode::kYuy2Surface)
    device_->stretchSurface(work_, com::ComPtr<win::IDirect3DSurface9>(device_->stretchTarget()));
  else
    device_->updateBackBuffer(work_);
  return true;
}

void Nm_ViewerSurface::present() {
  if (device_) device_->present(window_);
}

void Nm_ViewerSurface::dropIfLost() {
  // The device itself is kept; only the work surface and its mode are cleared.
  if (!device_ || device_->ready()) return;
  work_.reset();
  currentMode_ = Nm_SurfaceMode::kNoSurface;
}

}  // namespace ks
