// A software Direct3D 9 in the shape the video renderers expect: a
// Direct3D object, devices with one lockable back buffer presented scaled
// into a window, off-screen plain surfaces in RGB and YUV formats with
// LockRect pitches, UpdateSurface, StretchRect with format conversion
// (YUV through the system's one BT.601 converter), ColorFill and surface
// device contexts. Fault injection (D3D9Faults.h) makes creation fail and
// devices get lost.
//
// Objects are reference-counted: every pointer handed out carries one
// reference for the caller, released with Release. A device and its
// surfaces are used by the thread that created the device (no
// D3DCREATE_MULTITHREADED); Present writes into the window's pixels under
// the window's lock, so the window may belong to another thread.
//
// Default-pool surfaces survive a Reset here (no video memory is lost), so
// a Reset succeeds whatever the callers still hold.
#pragma once

#include <cstdint>

#include "platform/base/HResult.h"
#include "platform/gfx/GfxTypes.h"
#include "platform/msg/Msg.h"

namespace ks::win {

constexpr DWORD MAKEFOURCC(char a, char b, char c, char d) {
  return DWORD(BYTE(a)) | (DWORD(BYTE(b)) << 8) | (DWORD(BYTE(c)) << 16) | (DWORD(BYTE(d)) << 24);
}

using D3DFORMAT = DWORD;
constexpr D3DFORMAT D3DFMT_UNKNOWN = 0;
constexpr D3DFORMAT D3DFMT_A8R8G8B8 = 21;
constexpr D3DFORMAT D3DFMT_X8R8G8B8 = 22;
constexpr D3DFORMAT D3DFMT_R5G6B5 = 23;
constexpr D3DFORMAT D3DFMT_YUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');
constexpr D3DFORMAT D3DFMT_UYVY = MAKEFOURCC('U', 'Y', 'V', 'Y');
constexpr D3DFORMAT D3DFMT_YV12 = MAKEFOURCC('Y', 'V', '1', '2');
constexpr D3DFORMAT D3DFMT_NV12 = MAKEFOURCC('N', 'V', '1', '2');
// Luma only; the three codes name the same layout.
constexpr D3DFORMAT D3DFMT_Y800 = MAKEFOURCC('Y', '8', '0', '0');
constexpr D3DFORMAT D3DFMT_GREY = MAKEFOURCC('G', 'R', 'E', 'Y');
constexpr D3DFORMAT D3DFMT_Y8 = MAKEFOURCC('Y', '8', ' ', ' ');

using D3DPOOL = DWORD;
constexpr D3DPOOL D3DPOOL_DEFAULT = 0;
constexpr D3DPOOL D3DPOOL_MANAGED = 1;
constexpr D3DPOOL D3DPOOL_SYSTEMMEM = 2;
constexpr D3DPOOL D3DPOOL_SCRATCH = 3;

using D3DCOLOR = DWORD;  // 0xAARRGGBB
constexpr D3DCOLOR D3DCOLOR_XRGB(BYTE r, BYTE g, BYTE b) {
  return 0xFF000000u | (DWORD(r) << 16) | (DWORD(g) << 8) | b;
}

constexpr UINT D3D_SDK_VERSION = 32;
constexpr UINT D3DADAPTER_DEFAULT = 0;
using D3DDEVTYPE = DWORD;
constexpr D3DDEVTYPE D3DDEVTYPE_HAL = 1;
constexpr D3DDEVTYPE D3DDEVTYPE_REF = 2;
constexpr DWORD D3DCREATE_FPU_PRESERVE = 0x02;
constexpr DWORD D3DCREATE_MULTITHREADED = 0x04;
constexpr DWORD D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
constexpr DWORD D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;

constexpr DWORD D3DMULTISAMPLE_NONE = 0;
constexpr DWORD D3DSWAPEFFECT_DISCARD = 1;
constexpr DWORD D3DSWAPEFFECT_COPY = 3;
constexpr DWORD D3DPRESENTFLAG_LOCKABLE_BACKBUFFER = 0x1;
constexpr UINT D3DPRESENT_INTERVAL_DEFAULT = 0;
constexpr UINT D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000u;
constexpr DWORD D3DBACKBUFFER_TYPE_MONO = 0;

constexpr DWORD D3DLOCK_READONLY = 0x10;
constexpr DWORD D3DLOCK_NOSYSLOCK = 0x800;
constexpr DWORD D3DLOCK_DISCARD = 0x2000;

using D3DTEXTUREFILTERTYPE = DWORD;
constexpr D3DTEXTUREFILTERTYPE D3DTEXF_NONE = 0;
constexpr D3DTEXTUREFILTERTYPE D3DTEXF_POINT = 1;
constexpr D3DTEXTUREFILTERTYPE D3DTEXF_LINEAR = 2;

constexpr HRESULT D3D_OK = 0;
constexpr HRESULT D3DERR_WRONGTEXTUREFORMAT = static_cast<HRESULT>(0x88760818u);
constexpr HRESULT D3DERR_DEVICELOST = static_cast<HRESULT>(0x88760868u);
constexpr HRESULT D3DERR_DEVICENOTRESET = static_cast<HRESULT>(0x88760869u);
constexpr HRESULT D3DERR_NOTAVAILABLE = static_cast<HRESULT>(0x8876086Au);
constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = static_cast<HRESULT>(0x8876017Cu);
constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086Cu);
constexpr HRESULT D3DERR_WASSTILLDRAWING = static_cast<HRESULT>(0x8876021Cu);

struct D3DPRESENT_PARAMETERS {
  UINT BackBufferWidth = 0;   // 0: the window's client width
  UINT BackBufferHeight = 0;  // 0: the window's client height
  D3DFORMAT BackBufferFormat = D3DFMT_UNKNOWN;  // UNKNOWN: X8R8G8B8, written back
  UINT BackBufferCount = 0;
  DWORD MultiSampleType = D3DMULTISAMPLE_NONE;
  DWORD MultiSampleQuality = 0;
  DWORD SwapEffect = D3DSWAPEFFECT_DISCARD;
  HWND hDeviceWindow = 0;
  BOOL Windowed = 1;
  BOOL EnableAutoDepthStencil = 0;
  D3DFORMAT AutoDepthStencilFormat = D3DFMT_UNKNOWN;
  DWORD Flags = 0;
  UINT FullScreen_RefreshRateInHz = 0;
  UINT PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
};

struct D3DLOCKED_RECT {
  INT Pitch = 0;
  void* pBits = nullptr;
};

struct D3DSURFACE_DESC {
  D3DFORMAT Format = D3DFMT_UNKNOWN;
  DWORD Type = 1;  // a surface
  DWORD Usage = 0;
  D3DPOOL Pool = D3DPOOL_DEFAULT;
  DWORD MultiSampleType = D3DMULTISAMPLE_NONE;
  DWORD MultiSampleQuality = 0;
  UINT Width = 0;
  UINT Height = 0;
};

// Memory layouts as locked: packed formats row after row at Pitch; YV12 the
// luma plane (Pitch x Height), then Cr and Cb planes of Pitch/2 x Height/2;
// NV12 the luma plane, then interleaved Cb/Cr rows of Pitch bytes; Y800 one
// plane. Odd sizes round chroma up.
class IDirect3DSurface9 {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT GetDesc(D3DSURFACE_DESC* desc) = 0;
  // `rect` null locks the whole surface; planar formats lock whole only.
  // A surface is locked once at a time.
  virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  virtual HRESULT UnlockRect() = 0;
  // RGB formats only; the context draws into the surface until ReleaseDC,
  // and the surface cannot be locked meanwhile.
  virtual HRESULT GetDC(HDC* hdc) = 0;
  virtual HRESULT ReleaseDC(HDC hdc) = 0;

 protected:
  virtual ~IDirect3DSurface9() = default;
};

class IDirect3DDevice9 {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // D3D_OK, D3DERR_DEVICELOST while lost and not yet resettable,
  // D3DERR_DEVICENOTRESET once a Reset may bring it back.
  virtual HRESULT TestCooperativeLevel() = 0;
  // New back buffer from `params` (written back as CreateDevice does);
  // earlier back-buffer references stay valid but are no longer presented.
  virtual HRESULT Reset(D3DPRESENT_PARAMETERS* params) = 0;
  // Scales the back buffer (or `src` of it) onto the window's client area
  // (or `dest` of it); `overrideWindow` 0 means the device window.
  virtual HRESULT Present(const RECT* src, const RECT* dest, HWND overrideWindow, const void* dirty) = 0;
  virtual HRESULT GetBackBuffer(UINT swapChain, UINT index, DWORD type, IDirect3DSurface9** surface) = 0;
  virtual HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                              IDirect3DSurface9** surface, void* sharedHandle) = 0;
  // From a system-memory surface to a default-pool surface of the same
  // format, unscaled; `point` null means the origin.
  virtual HRESULT UpdateSurface(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dest,
                                const POINT* point) = 0;
  // Between default-pool surfaces, scaled (nearest pixel for every filter),
  // to the same format or from any format to an RGB one.
  virtual HRESULT StretchRect(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dest,
                              const RECT* destRect, D3DTEXTUREFILTERTYPE filter) = 0;
  // A default-pool surface; YUV formats get the colour's BT.601 value.
  virtual HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) = 0;

 protected:
  virtual ~IDirect3DDevice9() = default;
};

class IDirect3D9 {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // Windowed devices only; the focus window or the device window must be a
  // window. D3DERR_NOTAVAILABLE when creation is made to fail.
  virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviourFlags,
                               D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) = 0;

 protected:
  virtual ~IDirect3D9() = default;
};

// Null for another SDK version or when creation is made to fail.
IDirect3D9* Direct3DCreate9(UINT sdkVersion);

}  // namespace ks::win
