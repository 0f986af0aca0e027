// Internal to platform/gfx: surface memory layouts, the surface object and
// the conversion kernels between formats.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gfx/d3d/D3D9.h"

namespace ks::win::d3d {

// Where the bytes of a picture of one format lie.
struct Layout {
  D3DFORMAT format = D3DFMT_UNKNOWN;  // GREY and Y8 become Y800
  int width = 0;
  int height = 0;
  int pitch = 0;            // bytes per row of the first plane
  int bytesPerPixel = 0;    // packed formats; 0 for planar ones
  std::size_t chroma = 0;   // YV12: Cr plane; NV12: the Cb/Cr plane
  std::size_t chroma2 = 0;  // YV12: Cb plane
  int chromaPitch = 0;
  std::size_t size = 0;
};

bool isRgb(D3DFORMAT f);
D3DFORMAT canonical(D3DFORMAT f);
// False for an unknown format or a size outside 1..16384.
bool layoutFor(D3DFORMAT format, int width, int height, Layout& out);
// The same layout over a caller's memory with a given first-plane pitch.
Layout xrgbLayout(int width, int height, int pitch);

struct Image {
  Layout layout;
  std::uint8_t* bits = nullptr;
};

// Nearest-pixel scaling of `s` of the source onto `d` of the destination,
// converting to the destination's format. The destination is RGB or has
// the source's format. Both rectangles lie inside their pictures.
void stretchConvert(const Image& src, RECT s, const Image& dst, RECT d);
void colorFill(const Image& dst, RECT r, D3DCOLOR color);

class Device;

class Surface final : public IDirect3DSurface9 {
 public:
  Surface(const Layout& layout, D3DPOOL pool, bool lockable);

  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect() override;
  HRESULT GetDC(HDC* hdc) override;
  HRESULT ReleaseDC(HDC hdc) override;

  Image image() { return Image{layout_, memory_.data()}; }
  const Layout& layout() const { return layout_; }
  D3DPOOL pool() const { return pool_; }
  bool busy() const { return locked_ || dc_ != 0; }
  RECT whole() const { return RECT{0, 0, layout_.width, layout_.height}; }

 private:
  ~Surface() override;

  std::atomic<ULONG> refs_{1};
  Layout layout_;
  D3DPOOL pool_;
  bool lockable_;
  std::vector<std::uint8_t> memory_;
  bool locked_ = false;
  HDC dc_ = 0;
};

// The surface behind an interface pointer this layer handed out.
Surface* surfaceOf(IDirect3DSurface9* s);

// Clipped to the picture; false when nothing is left or it was outside.
bool rectWithin(const RECT* r, int width, int height, RECT& out);

}  // namespace ks::win::d3d
