// Direct3D output of the live-view engine: the process-wide Direct3D object,
// counted devices that each own a windowed swap chain with one lockable back
// buffer of the picture's size, the groups in which the viewers of one thread
// share a device per back-buffer size, and a scoped surface lock.
//
// A device that cannot be made, or that is lost at Present, tries again on a
// timer of the apartment that noticed it (the setting DeviceRetryMs, 500 ms)
// until it works; pictures arriving meanwhile are not shown. A device, its
// surfaces and its group are used only by the thread that made them; only
// sharedDirect3D may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "kscore/base/ExecutionModel.h"
#include "mediaplayer/common/SharedBuffer.h"
#include "platform/gfx/d3d/D3D9.h"
#include "platform/com/Com.h"
#include "rerevuver/dibpaint/Nm_PointFont.h"

namespace ks {

using win::HRESULT;
using win::HWND;

class Nm_DeviceGroup;

// A counted object in the shape of IUnknown: the last Release deletes it.
class Nm_SharedObject {
 public:
  Nm_SharedObject() = default;
  Nm_SharedObject(const Nm_SharedObject&) = delete;
  Nm_SharedObject& operator=(const Nm_SharedObject&) = delete;
  // No interfaces are offered: always "0".
  void* QueryInterface(const void* iid);
  std::uint32_t AddRef() { return static_cast<std::uint32_t>(++count_); }
  std::uint32_t Release();

 protected:
  virtual ~Nm_SharedObject() = default;

 private:
  std::int32_t count_ = 0;
};

class Nm_Device final : public Nm_SharedObject, public KsTimerCallback {
 public:
  Nm_Device() = default;

  // Keeps the window and size, takes the process-wide Direct3D object and
  // makes the device (tryCreate).
  void init(HWND window, int width, int height);
  // Creates, or resets, the device with its back buffer; the result of the
  // last Direct3D call. A failure schedules a retry.
  HRESULT tryCreate();
  // A new off-screen plain surface, or null while the device is not ready or
  // when the format cannot be had (WARN "Creating surface failed...").
  com::ComPtr<win::IDirect3DSurface9> createSurface(win::D3DPOOL pool, int width, int height, win::D3DFORMAT format);
  // The whole source onto the whole back buffer.
  void updateBackBuffer(com::ComPtr<win::IDirect3DSurface9> source);
  // Copies source to target when they differ, then stretches the target over
  // the whole back buffer.
  void stretchSurface(com::ComPtr<win::IDirect3DSurface9> source, com::ComPtr<win::IDirect3DSurface9> target);
  // Shows the back buffer, scaled, in `overrideWindow` or (null) the device
  // window. A failure makes the device not ready until a retry succeeds.
  void present(HWND overrideWindow);

  void onTimer(KsTimer& timer) override;

  bool ready() const { return ready_; }
  int width() const { return width_; }
  int height() const { return height_; }
  HWND window() const { return window_; }
  // The display format the back buffer was made in.
  win::D3DFORMAT backBufferFormat() const { return params_.BackBufferFormat; }
  win::IDirect3DSurface9* backBuffer() const { return backBuffer_.get(); }
  // The default-pool YUY2 surface of the back buffer's size, or null.
  win::IDirect3DSurface9* stretchTarget() const { return stretch_.get(); }
  Nm_DeviceGroup* group() const { return group_; }

 private:
  friend class Nm_DeviceGroup;
  friend com::ComPtr<Nm_Device> createDevice(HWND, int, int, Nm_DeviceGroup*);
  ~Nm_Device() override;
  void scheduleRetry();

  com::ComPtr<win::IDirect3D9> d3d_;
  win::D3DPRESENT_PARAMETERS params_;
  HWND window_ = 0;
  int failures_ = 0;
  std::unique_ptr<KsTimer> retry_;
  Nm_DeviceGroup* group_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  bool ready_ = false;
  com::ComPtr<win::IDirect3DDevice9> device_;
  com::ComPtr<win::IDirect3DSurface9> backBuffer_;
  com::ComPtr<win::IDirect3DSurface9> stretch_;
};

// The GDI objects with which the thread viewers of one thread draw their
// status screens and text overlays.
struct Nm_GdiSet {
  Nm_GdiObject blueBrush;
  Nm_GdiObject blackPen;
  Nm_GdiObject statusFont;   // 10 points
  Nm_GdiObject timeFont;     // 11.2 points
  Nm_GdiObject channelFont;  // 12.8 points
  Nm_GdiObject smallFont;    // 6 points
};

// The devices of one thread, shared by back-buffer size. The set does not
// count references: a device leaves it when it is deleted, and a group that
// goes first is forgotten by its devices.
//
// The group also holds what the thread viewers of the thread share, since
// they never run at the same time: the frame decoders' output buffer, a
// scratch buffer and the GDI set.
class Nm_DeviceGroup {
 public:
  Nm_DeviceGroup() = default;
  Nm_DeviceGroup(const Nm_DeviceGroup&) = delete;
  Nm_DeviceGroup& operator=(const Nm_DeviceGroup&) = delete;
  virtual ~Nm_DeviceGroup();

  // A device of this size from the set (the window is not compared), else a
  // new one made for `window` and entered in the set.
  com::ComPtr<Nm_Device> getDevice(HWND window, int width, int height);
  // The first device of the set with this back-buffer size, or null.
  Nm_Device* findDevice(int width, int height) const;

  // The shared decode buffer and the scratch buffer (mediaplayer/common/SharedBuffer.h):
  // at least `bytes` for `user`, until it asks again or lets go of it.
  std::uint8_t* reserveDecodeBuffer(const void* user, std::size_t bytes) { return decode_.reserve(user, bytes); }
  void releaseDecodeBuffer(const void* user) { decode_.release(user); }
  std::uint8_t* decodeBuffer() { return decode_.data(); }
  std::size_t decodeBufferSize() const { return decode_.size(); }
  int bufferGeneration() const { return decode_.generation(); }
  std::uint8_t* reserveScratch(const void* user, std::size_t bytes) { return scratch_.reserve(user, bytes); }
  void releaseScratch(const void* user) { scratch_.release(user); }
  // Made on first use.
  const Nm_GdiSet& ensureGdiObjects();

 private:
  friend class Nm_Device;
  friend com::ComPtr<Nm_Device> createDevice(HWND, int, int, Nm_DeviceGroup*);
  std::set<Nm_Device*> devices_;
  SharedBuffer decode_;
  SharedBuffer scratch_;
  std::unique_ptr<Nm_GdiSet> gdi_;
};

// Direct3DCreate9 with the SDK version 32; failing, an ERROR line and the
// assertion "0 && \"Calls to \"\"DirectX9\"\" failed.\"".
com::ComPtr<win::IDirect3D9> DXVideoRenderer_createDirect3D9();
// A reference to the one Direct3D object of the process, made on first use.
com::ComPtr<win::IDirect3D9> sharedDirect3D();
// A new device (one reference for the caller), entered in `group` when given.
com::ComPtr<Nm_Device> createDevice(HWND window, int width, int height, Nm_DeviceGroup* group);

// A locked surface for the length of a scope; a failed lock or unlock logs
// at ERROR and raises the DirectX9 assertion.
class Nm_SurfaceLock {
 public:
  Nm_SurfaceLock(com::ComPtr<win::IDirect3DSurface9> surface, const win::RECT* rect);
  ~Nm_SurfaceLock() noexcept(false);
  Nm_SurfaceLock(const Nm_SurfaceLock&) = delete;
  Nm_SurfaceLock& operator=(const Nm_SurfaceLock&) = delete;

  int pitch() const { return locked_.Pitch; }
  std::uint8_t* bits() const { return static_cast<std::uint8_t*>(locked_.pBits); }

 private:
  com::ComPtr<win::IDirect3DSurface9> surface_;
  win::D3DLOCKED_RECT locked_;
};

}  // namespace ks
