// The Direct3D object and its devices.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

#include "platform/gfx/d3d/Faults.h"
#include "platform/gfx/d3d/Surface.h"
#include "platform/gfx/window/WindowState.h"

namespace ks::win::d3d {
namespace {

// Null is accepted, and clearing the pointer means a second call releases nothing.
template <typename T>
void releaseAndClear(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// The constructor allocates the pixel memory, so running out of memory surfaces here as an
// exception; it becomes null so that callers can answer with an HRESULT. The new surface carries
// one reference, which belongs to the caller.
Surface* newSurface(const Layout& layout, D3DPOOL pool, bool lockable) {
  try {
    return new Surface(layout, pool, lockable);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// A device has two states, held in lost_: Present sets it when a loss is injected, and only a
// successful configure clears it. CreateDevice hands a device out only after configure has
// succeeded, so the methods a caller can reach may rely on backBuffer_ being set.
class Device final : public IDirect3DDevice9 {
 public:
  Device() = default;

  // Fills in what `params` leaves to the device and makes the back buffer.
  HRESULT configure(D3DPRESENT_PARAMETERS* params, HWND focus) {
    // Windowed mode only, with a back buffer count of 0 or 1; both counts give the single back
    // buffer.
    if (!params || !params->Windowed || params->BackBufferCount > 1) return D3DERR_INVALIDCALL;
    const HWND window = params->hDeviceWindow ? params->hDeviceWindow : focus;
    RECT client;
    if (!window || !GetClientRect(window, &client)) return D3DERR_INVALIDCALL;
    // A client area can be empty, and layoutFor refuses a size of 0, so the derived size is at
    // least 1: a client area of 0 x 0 gives a 1 x 1 back buffer. The result is written into the
    // caller's structure.
    if (params->BackBufferWidth == 0) params->BackBufferWidth = static_cast<UINT>(std::max<LONG>(client.right, 1));
    if (params->BackBufferHeight == 0) params->BackBufferHeight = static_cast<UINT>(std::max<LONG>(client.bottom, 1));
    if (params->BackBufferFormat == D3DFMT_UNKNOWN) params->BackBufferFormat = D3DFMT_X8R8G8B8;
    if (!isRgb(params->BackBufferFormat)) return D3DERR_INVALIDCALL;
    Layout layout;
    if (!layoutFor(params->BackBufferFormat, static_cast<int>(params->BackBufferWidth),
                   static_cast<int>(params->BackBufferHeight), layout))
      return D3DERR_INVALIDCALL;
    // The new buffer is made before the old one is released, so a failure up to here leaves the
    // device with its old buffer, window and lost state.
    Surface* back = newSurface(layout, D3DPOOL_DEFAULT, (params->Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0);
    if (!back) return D3DERR_OUTOFVIDEOMEMORY;
    // This drops only the device's own reference; a caller that still holds the old back buffer
    // keeps it alive.
    releaseAndClear(backBuffer_);
    backBuffer_ = back;
    window_ = window;
    params_ = *params;
    lost_ = false;
    return D3D_OK;
  }

  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG Release() override {
    // fetch_sub returns the count before the subtraction. The result is kept in a local because
    // the object may be gone by the time it is returned.
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

  // A lost device can be reset at once, so the answer is never D3DERR_DEVICELOST here.
  HRESULT TestCooperativeLevel() override { return lost_ ? D3DERR_DEVICENOTRESET : D3D_OK; }

  HRESULT Reset(D3DPRESENT_PARAMETERS* params) override {
    HRESULT hr;
    // An injected failure returns before configure, so params, the back buffer and lost_ all stay
    // as they were.
    if (d3d9faults::takeReset(hr)) return hr;
    return configure(params, 0);
  }

  HRESULT Present(const RECT* src, const RECT* dest, HWND overrideWindow, const void*) override {
    // Tested before the fault counter, so further Presents on a lost device do not use up losses
    // meant for later.
    if (lost_) return D3DERR_DEVICELOST;
    if (d3d9faults::takePresentLoss()) {
      lost_ = true;
      return D3DERR_DEVICELOST;
    }
    auto w = gfx::findWindow(overrideWindow ? overrideWindow : window_);
    if (!w) return D3DERR_INVALIDCALL;
    RECT s;
    if (!rectWithin(src, backBuffer_->layout().width, backBuffer_->layout().height, s)) return D3DERR_INVALIDCALL;
    {
      gfx::FrameBuffer& f = w->frame;
      // Held across both the size reads and the copy, so the window's owner cannot resize or
      // replace the pixels in between.
      std::lock_guard<std::mutex> lock(f.mutex);
      RECT d{0, 0, f.width, f.height};
      if (dest) {
        d.left = std::max<LONG>(dest->left, 0);
        d.top = std::max<LONG>(dest->top, 0);
        d.right = std::min<LONG>(dest->right, f.width);
        d.bottom = std::min<LONG>(dest->bottom, f.height);
      }
      // With nothing to draw, as for a window of zero size, the copy is skipped but the call still
      // succeeds.
      if (!IsRectEmpty(d)) {
        // The image only wraps the window's own pixels, so it must not outlive the lock. Rows
        // follow each other without padding at four bytes a pixel: a width of 800 gives a pitch of
        // 3200.
        const Image target{xrgbLayout(f.width, f.height, f.width * 4),
                           reinterpret_cast<std::uint8_t*>(f.pixels.data())};
        stretchConvert(backBuffer_->image(), s, target, d);
      }
    }
    // Called after the pixel lock is released, so whoever is notified may take that lock.
    gfx::notePixelsChanged(*w);
    return D3D_OK;
  }

  HRESULT GetBackBuffer(UINT swapChain, UINT index, DWORD, IDirect3DSurface9** surface) override {
    if (!surface || swapChain != 0 || index != 0 || !backBuffer_) return D3DERR_INVALIDCALL;
    // The caller gets a reference of its own, which keeps the surface valid after a Reset replaces
    // it.
    backBuffer_->AddRef();
    *surface = backBuffer_;
    return D3D_OK;
  }

  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DSurface9** surface, void*) override {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    // The managed pool is refused along with unknown values.
    if (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_SYSTEMMEM && pool != D3DPOOL_SCRATCH)
      return D3DERR_INVALIDCALL;
    // Checked before the size, so a rejected format reports D3DERR_NOTAVAILABLE whatever the
    // dimensions.
    if (d3d9faults::rejected(format)) return D3DERR_NOTAVAILABLE;
    Layout layout;
    // layoutFor fails for a bad size and for an unknown format alike, and the size tells them
    // apart: 640 x 480 in an unknown format gives D3DERR_NOTAVAILABLE, while a width of 0 gives
    // D3DERR_INVALIDCALL.
    if (!layoutFor(format, static_cast<int>(width), static_cast<int>(height), layout))
      return width && height && width <= 16384 && height <= 16384 ? D3DERR_NOTAVAILABLE : D3DERR_INVALIDCALL;
    // Off-screen surfaces can be locked in each pool accepted above; only a back buffer depends on
    // a flag for that.
    Surface* s = newSurface(layout, pool, true);
    if (!s) return pool == D3DPOOL_DEFAULT ? D3DERR_OUTOFVIDEOMEMORY : E_OUTOFMEMORY;
    *surface = s;
    return D3D_OK;
  }

  HRESULT UpdateSurface(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dest,
                        const POINT* point) override {
    if (!src || !dest) return D3DERR_INVALIDCALL;
    Surface* s = surfaceOf(src);
    Surface* d = surfaceOf(dest);
    // Uploads go one way, from system memory to the default pool, and never convert. A surface
    // that is locked or has an open device context is refused.
    if (s->pool() != D3DPOOL_SYSTEMMEM || d->pool() != D3DPOOL_DEFAULT ||
        s->layout().format != d->layout().format || s->busy() || d->busy())
      return D3DERR_INVALIDCALL;
    RECT r;
    if (!rectWithin(srcRect, s->layout().width, s->layout().height, r)) return D3DERR_INVALIDCALL;
    const POINT at = point ? *point : POINT{};
    const RECT to{at.x, at.y, at.x + (r.right - r.left), at.y + (r.bottom - r.top)};
    RECT check;
    if (!rectWithin(&to, d->layout().width, d->layout().height, check)) return D3DERR_INVALIDCALL;
    stretchConvert(s->image(), r, d->image(), to);
    return D3D_OK;
  }

  HRESULT StretchRect(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dest,
                      const RECT* destRect, D3DTEXTUREFILTERTYPE) override {
    if (!src || !dest || src == dest) return D3DERR_INVALIDCALL;
    Surface* s = surfaceOf(src);
    Surface* d = surfaceOf(dest);
    if (s->pool() != D3DPOOL_DEFAULT || d->pool() != D3DPOOL_DEFAULT || s->busy() || d->busy())
      return D3DERR_INVALIDCALL;
    // Conversion goes towards RGB only: NV12 to X8R8G8B8 is accepted, X8R8G8B8 to NV12 is not, and
    // NV12 to NV12 is a plain scaled copy.
    if (s->layout().format != d->layout().format && !isRgb(d->layout().format)) return D3DERR_INVALIDCALL;
    RECT sr, dr;
    if (!rectWithin(srcRect, s->layout().width, s->layout().height, sr) ||
        !rectWithin(destRect, d->layout().width, d->layout().height, dr))
      return D3DERR_INVALIDCALL;
    stretchConvert(s->image(), sr, d->image(), dr);
    return D3D_OK;
  }

  HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) override {
    if (!surface) return D3DERR_INVALIDCALL;
    Surface* s = surfaceOf(surface);
    if (s->pool() != D3DPOOL_DEFAULT || s->busy()) return D3DERR_INVALIDCALL;
    RECT r;
    if (!rectWithin(rect, s->layout().width, s->layout().height, r)) return D3DERR_INVALIDCALL;
    colorFill(s->image(), r, color);
    return D3D_OK;
  }

 private:
  ~Device() override { releaseAndClear(backBuffer_); }

  std::atomic<ULONG> refs_{1};
  D3DPRESENT_PARAMETERS params_;
  HWND window_ = 0;
  Surface* backBuffer_ = nullptr;
  bool lost_ = false;
};

class Direct3D final : public IDirect3D9 {
 public:
  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG Release() override {
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD,
                       D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) override {
    if (!device) return D3DERR_INVALIDCALL;
    *device = nullptr;
    if (adapter != D3DADAPTER_DEFAULT || (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF))
      return D3DERR_INVALIDCALL;
    HRESULT hr;
    // Taken after the argument checks above, so a call they refuse does not use up an injected
    // failure.
    if (d3d9faults::takeCreateDevice(hr)) return hr;
    Device* d;
    try {
      d = new Device();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    hr = d->configure(params, focusWindow);
    if (FAILED(hr)) {
      // The destructor is private, so the only reference is released instead, which deletes the
      // device.
      d->Release();
      return hr;
    }
    *device = d;
    return D3D_OK;
  }

 private:
  ~Direct3D() override = default;
  std::atomic<ULONG> refs_{1};
};

}  // namespace
}  // namespace ks::win::d3d

namespace ks::win {

IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
  // The version is tested first, so a call with a wrong one leaves the failure counter alone.
  if (sdkVersion != D3D_SDK_VERSION || d3d9faults::takeCreate9()) return nullptr;
  return new (std::nothrow) d3d::Direct3D();
}

}  // namespace ks::win
