// Off-screen plain surfaces and back buffers: memory, locks and device
// contexts. A surface is used by its device's thread only.
#include <new>

#include "platform/gfx/d3d/Faults.h"
#include "platform/gfx/d3d/Surface.h"
#include "platform/gfx/gdi/DrawTarget.h"
#include "platform/gfx/gdi/Gdi.h"

namespace ks::win::d3d {
namespace {

// Drawing into an RGB surface through a device context; holds a reference.
class SurfaceTarget final : public gdi::DrawTarget {
 public:
  // The reference keeps the pixel memory alive for as long as a context can draw into it.
  explicit SurfaceTarget(Surface* s) : surface_(s) { surface_->AddRef(); }
  ~SurfaceTarget() override { surface_->Release(); }
  bool lock(gdi::Canvas& c) override {
    Image image = surface_->image();
    c.top = image.bits;
    c.pitch = image.layout.pitch;
    c.width = image.layout.width;
    c.height = image.layout.height;
    // GetDC admits RGB formats only, so whatever is not R5G6B5 has 32 bits per pixel.
    c.bitCount = image.layout.format == D3DFMT_R5G6B5 ? 16 : 32;
    c.palette = nullptr;
    c.clipToBounds();
    return true;
  }
  // Drawing goes straight into the surface's memory, so there is nothing to copy back.
  void unlock(bool) override {}
  const void* identity() const override { return surface_; }

 private:
  Surface* surface_;
};

}  // namespace

// The memory starts as zero bytes, so a new RGB surface is black.
Surface::Surface(const Layout& layout, D3DPOOL pool, bool lockable)
    : layout_(layout), pool_(pool), lockable_(lockable), memory_(layout.size, 0) {}

Surface::~Surface() {
  if (dc_) DeleteDC(dc_);
}

ULONG Surface::AddRef() { return refs_.fetch_add(1) + 1; }

ULONG Surface::Release() {
  const ULONG left = refs_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = D3DSURFACE_DESC{};
  desc->Format = layout_.format;
  desc->Pool = pool_;
  desc->Width = static_cast<UINT>(layout_.width);
  desc->Height = static_cast<UINT>(layout_.height);
  return D3D_OK;
}

HRESULT Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD) {
  if (!locked || busy() || !lockable_) return D3DERR_INVALIDCALL;
  // Taken after the first checks, so a null argument or a busy surface does not use up an injected
  // failure.
  if (d3d9faults::takeLockRect()) return D3DERR_INVALIDCALL;
  RECT r;
  if (!rectWithin(rect, layout_.width, layout_.height, r)) return D3DERR_INVALIDCALL;
  // Planes cannot be described by one pointer into a sub-rectangle, so a planar surface accepts
  // only null or its exact full size.
  if (layout_.bytesPerPixel == 0 && rect && !(r == whole())) return D3DERR_INVALIDCALL;
  std::uint8_t* p = memory_.data() + static_cast<std::ptrdiff_t>(r.top) * layout_.pitch;
  if (layout_.bytesPerPixel > 0) {
    // Packed 4:2:2 pixels come in pairs: a rectangle starts on a pair.
    const int x = (layout_.format == D3DFMT_YUY2 || layout_.format == D3DFMT_UYVY) ? r.left & ~1 : r.left;
    // For YUY2 with left = 5, x is 4, so pBits points at the pair holding pixels 4 and 5, one
    // pixel before the rectangle.
    p += static_cast<std::ptrdiff_t>(x) * layout_.bytesPerPixel;
  }
  locked->pBits = p;
  // The pitch is that of the whole surface, even for a small rectangle.
  locked->Pitch = layout_.pitch;
  locked_ = true;
  return D3D_OK;
}

HRESULT Surface::UnlockRect() {
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  return D3D_OK;
}

HRESULT Surface::GetDC(HDC* hdc) {
  if (!hdc || busy() || !isRgb(layout_.format)) return D3DERR_INVALIDCALL;
  dc_ = gdi::createTargetDC(std::make_shared<SurfaceTarget>(this));
  // On failure dc_ stays 0, so the surface is not left busy.
  if (!dc_) return E_FAIL;
  *hdc = dc_;
  return D3D_OK;
}

HRESULT Surface::ReleaseDC(HDC hdc) {
  if (!dc_ || hdc != dc_) return D3DERR_INVALIDCALL;
  // Cleared before DeleteDC, because deleting the context may drop the last reference and destroy
  // this surface; the destructor must not find the handle again, and no member may be touched
  // afterwards.
  dc_ = 0;
  DeleteDC(hdc);
  return D3D_OK;
}

Surface* surfaceOf(IDirect3DSurface9* s) { return static_cast<Surface*>(s); }

}  // namespace ks::win::d3d
