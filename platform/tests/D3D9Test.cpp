/*
 * Drives the Direct3D 9 layer through a real device: tests fill surfaces through locks, move
 * pixels with StretchRect, UpdateSurface or Present, then read them back and compare them with
 * values worked out here. The fixture gives each test a 64 by 48 window and a device whose back
 * buffer is 16 by 8. Faults are planted through d3d9faults, which lives outside the fixture and is
 * therefore cleared on both sides of a test. Surfaces are reference counted, and each test
 * releases its own before TearDown lets the device go.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "platform/gfx/d3d/D3D9.h"
#include "platform/gfx/d3d/D3D9Faults.h"
#include "platform/gfx/display/Display.h"
#include "platform/gfx/gdi/Gdi.h"
#include "platform/gfx/window/Window.h"

namespace ks::win {
namespace {

// BT.601 studio swing in floating point, the reference of the system's converter.
std::uint32_t referenceRgb(int y, int cb, int cr) {
  // Clamps before rounding, since random samples often give values outside 0 to 255 that would
  // spill into the neighbouring channel when packed.
  auto clamp = [](double v) { return static_cast<std::uint32_t>(std::lround(std::min(255.0, std::max(0.0, v)))); };
  // Luma 16 is black and 235 is white: 1.164383 * 219 is about 255. Chroma is centred on 128,
  // where its terms vanish and the result is grey.
  const double l = 1.164383 * (y - 16);
  const std::uint32_t r = clamp(l + 1.596027 * (cr - 128));
  const std::uint32_t g = clamp(l - 0.391762 * (cb - 128) - 0.812968 * (cr - 128));
  const std::uint32_t b = clamp(l + 2.017232 * (cb - 128));
  return (r << 16) | (g << 8) | b;
}

// Compares the channels one by one, because a difference of the packed words would mix them:
// 0x010000 and 0x020101 pass, 0x000000 and 0x000002 do not. The top byte is ignored.
bool withinOne(std::uint32_t a, std::uint32_t b) {
  for (int s = 0; s < 24; s += 8)
    if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > 1) return false;
  return true;
}

class D3D9Test : public ::testing::Test {
 protected:
  void SetUp() override {
    d3d9faults::clear();
    // The window is four times as wide and six times as high as the back buffer, so Present has to
    // scale by a different factor each way.
    window = CreateWindowExW(0, nullptr, u"", WS_VISIBLE, 0, 0, 64, 48, 0);
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, 0, 0x22, presentParams(16, 8), &device), D3D_OK);
  }
  // googletest runs this even when an ASSERT in SetUp stopped it halfway, hence the null checks.
  void TearDown() override {
    if (device) device->Release();
    if (d3d) d3d->Release();
    DestroyWindow(window);
    d3d9faults::clear();
  }
  D3DPRESENT_PARAMETERS* presentParams(UINT w, UINT h) {
    // There is one parameter block for the whole fixture, and each call starts it again from
    // zeros. CreateDevice and Reset write what they chose back through the returned pointer, so a
    // test can read pp afterwards, until the next call here wipes it.
    pp = D3DPRESENT_PARAMETERS{};
    pp.BackBufferWidth = w;
    pp.BackBufferHeight = h;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    pp.Windowed = 1;
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    return &pp;
  }
  // The caller owns the returned surface and must release it. The check is an EXPECT because
  // ASSERT can be used only in functions that return void.
  IDirect3DSurface9* surface(UINT w, UINT h, D3DFORMAT f, D3DPOOL pool = D3DPOOL_DEFAULT) {
    IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(device->CreateOffscreenPlainSurface(w, h, f, pool, &s, nullptr), D3D_OK);
    return s;
  }
  // Reads one pixel of a format with four bytes per pixel. It takes a lock of its own, so the
  // surface must not be locked by the caller. Rows are found by the pitch, which may be wider than
  // the pixels need.
  std::uint32_t pixel32(IDirect3DSurface9* s, int x, int y) {
    D3DLOCKED_RECT lr;
    EXPECT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    std::uint32_t v;
    std::memcpy(&v, static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch + 4 * x, 4);
    s->UnlockRect();
    return v;
  }

  HWND window = 0;
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  D3DPRESENT_PARAMETERS pp;
};

// Fills a surface of `format` with random samples through its locked pitch
// and returns, per pixel, the Y, Cb and Cr that it stores.
struct YuvPicture {
  int width, height;
  std::vector<int> y, cb, cr;
};

// Works on pairs of pixels that share one Cb and one Cr, so w must be even: an odd width would
// write a sample past the row. The result has chroma spread out to each pixel, whatever the
// format's layout, so that callers can index all three planes alike.
YuvPicture fillRandom(IDirect3DSurface9* s, D3DFORMAT format, int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  YuvPicture p{w, h, std::vector<int>(w * h), std::vector<int>(w * h), std::vector<int>(w * h)};
  D3DLOCKED_RECT lr;
  EXPECT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
  auto* bits = static_cast<std::uint8_t*>(lr.pBits);
  const int pitch = lr.Pitch;
  for (int yy = 0; yy < h; ++yy)
    for (int xx = 0; xx < w; xx += 2) {
      const int i = yy * w + xx;
      const int y0 = byte(rng), y1 = byte(rng);
      int u = byte(rng), v = byte(rng);
      std::uint8_t* row = bits + yy * pitch;
      switch (format) {
        case D3DFMT_YUY2:
          row[2 * xx] = y0, row[2 * xx + 1] = u, row[2 * xx + 2] = y1, row[2 * xx + 3] = v;
          break;
        case D3DFMT_UYVY:
          row[2 * xx] = u, row[2 * xx + 1] = y0, row[2 * xx + 2] = v, row[2 * xx + 3] = y1;
          break;
        case D3DFMT_Y800:
          // Y800 stores no chroma, so the picture records the neutral 128 and the reference
          // becomes grey.
          row[xx] = y0, row[xx + 1] = y1, u = v = 128;
          break;
        default: {  // YV12 and NV12: chroma of the pair's row pair
          row[xx] = y0, row[xx + 1] = y1;
          // The chroma follows h full rows of luma, counted in pitch and not in width.
          std::uint8_t* chroma = bits + pitch * h;
          if (format == D3DFMT_NV12) {
            // NV12 keeps one row of Cb, Cr byte pairs for two rows of pixels. A pair of pixels has
            // a pair of bytes, so the column offset is xx itself.
            std::uint8_t* c = chroma + (yy / 2) * pitch + xx;
            // Only even rows write chroma. The odd row below shares it and reads it back, so the
            // picture records what the surface holds and not the unused random values.
            if (yy % 2 == 0) c[0] = u, c[1] = v;
            u = c[0], v = c[1];
          } else {
            // YV12 has two planes of half the pitch, Cr first. With a pitch of 24 and 10 rows,
            // luma takes 240 bytes, Cr starts at 240 and, after 5 rows of 12, Cb starts at 300.
            std::uint8_t* crp = chroma + (yy / 2) * (pitch / 2) + xx / 2;
            std::uint8_t* cbp = chroma + (pitch / 2) * ((h + 1) / 2) + (yy / 2) * (pitch / 2) + xx / 2;
            if (yy % 2 == 0) *cbp = u, *crp = v;
            u = *cbp, v = *crp;
          }
        }
      }
      p.y[i] = y0, p.y[i + 1] = y1;
      p.cb[i] = p.cb[i + 1] = u;
      p.cr[i] = p.cr[i + 1] = v;
    }
  s->UnlockRect();
  return p;
}

TEST_F(D3D9Test, YuvSurfacesStretchToRgbWithinOneOfTheReference) {
  const int w = 24, h = 10;
  for (D3DFORMAT f : {D3DFMT_YUY2, D3DFMT_UYVY, D3DFMT_YV12, D3DFMT_NV12, D3DFMT_Y800}) {
    SCOPED_TRACE(f);
    IDirect3DSurface9* src = surface(w, h, f);
    // The format's number also serves as the seed, so each format gets its own samples and the
    // same ones on each run.
    const YuvPicture pic = fillRandom(src, f, w, h, f);
    for (D3DFORMAT target : {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5}) {
      IDirect3DSurface9* dst = surface(w, h, target);
      ASSERT_EQ(device->StretchRect(src, nullptr, dst, nullptr, D3DTEXF_NONE), D3D_OK);
      D3DLOCKED_RECT lr;
      ASSERT_EQ(dst->LockRect(&lr, nullptr, 0), D3D_OK);
      // Misses are counted and checked once per target, which gives one message and not hundreds.
      int bad = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const std::uint32_t want = referenceRgb(pic.y[y * w + x], pic.cb[y * w + x], pic.cr[y * w + x]);
          const std::uint8_t* p = static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch;
          if (target == D3DFMT_R5G6B5) {
            const unsigned v = p[2 * x] | (p[2 * x + 1] << 8);
            // Keeps the top 5, 6 and 5 bits of the reference's channels: red 255 sits in bits 16
            // to 23, and shifted down by 19 it leaves 31.
            const unsigned top = (((want >> 19) & 0x1F) << 11) | (((want >> 10) & 0x3F) << 5) | ((want >> 3) & 0x1F);
            // Within one of the reference before the low bits are dropped.
            bad += std::abs(int(v >> 11) - int(top >> 11)) > 1 || std::abs(int((v >> 5) & 0x3F) - int((top >> 5) & 0x3F)) > 1;
          } else {
            std::uint32_t v;
            std::memcpy(&v, p + 4 * x, 4);
            // The top byte is masked off here because X8 gives it no meaning; the next check asks
            // for opaque alpha where the format has it.
            bad += !withinOne(v & 0xFFFFFF, want);
            if (target == D3DFMT_A8R8G8B8) bad += (v >> 24) != 0xFF;
          }
        }
      EXPECT_EQ(bad, 0) << "target " << target;
      dst->UnlockRect();
      dst->Release();
    }
    src->Release();
  }
}

TEST_F(D3D9Test, StretchRectScalesByNearestPixelAndKeepsYuvFormats) {
  IDirect3DSurface9* src = surface(4, 2, D3DFMT_X8R8G8B8);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(src->LockRect(&lr, nullptr, 0), D3D_OK);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      // Gives the eight pixels the values 0x10 to 0x80, all different, so a pixel taken from the
      // wrong place shows.
      const std::uint32_t v = 0x10 * (y * 4 + x + 1);
      std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch + 4 * x, &v, 4);
    }
  src->UnlockRect();
  IDirect3DSurface9* big = surface(8, 4, D3DFMT_X8R8G8B8);
  ASSERT_EQ(device->StretchRect(src, nullptr, big, nullptr, D3DTEXF_NONE), D3D_OK);
  // Target pixel (5, 3) comes from source pixel (2, 1), the seventh, and must hold 0x70.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(pixel32(big, x, y) & 0xFFFFFF, 0x10u * ((y / 2) * 4 + x / 2 + 1));

  IDirect3DSurface9* yuy2 = surface(4, 2, D3DFMT_YUY2);
  IDirect3DSurface9* yuy2Big = surface(8, 4, D3DFMT_YUY2);
  const YuvPicture pic = fillRandom(yuy2, D3DFMT_YUY2, 4, 2, 7);
  ASSERT_EQ(device->StretchRect(yuy2, nullptr, yuy2Big, nullptr, D3DTEXF_NONE), D3D_OK);
  ASSERT_EQ(yuy2Big->LockRect(&lr, nullptr, 0), D3D_OK);
  // Pixel pairs are scaled whole: target pair k shows source pair k / 2.
  const std::uint8_t* row = static_cast<std::uint8_t*>(lr.pBits) + 3 * lr.Pitch;
  // Row 3 of the target comes from source row 1. Byte 8 begins target pair 2, which shows source
  // pair 1, whose first pixel is number 2 of that row: hence index 4 + 2.
  EXPECT_EQ(row[8], pic.y[4 + 2]);
  EXPECT_EQ(row[9], pic.cb[4 + 2]);
  yuy2Big->UnlockRect();
  // YUV can be stretched to YUV or RGB, but RGB cannot be stretched to YUV.
  EXPECT_EQ(device->StretchRect(big, nullptr, yuy2Big, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  for (auto* s : {src, big, yuy2, yuy2Big}) s->Release();
}

// A region copied at its own size takes whole rows at a time; its pixels
// are the ones the per-pixel road gives, which a stretch to twice the size
// takes for every even target pixel. Regions from an odd column or of odd
// width keep to the per-pixel road and must agree too.
TEST_F(D3D9Test, UnscaledCopiesGiveThePixelsOfTheScaledRoad) {
  const int w = 38, h = 9;
  IDirect3DSurface9* yuy2 = surface(w, h, D3DFMT_YUY2);
  fillRandom(yuy2, D3DFMT_YUY2, w, h, 11);
  IDirect3DSurface9* twice = surface(2 * w, 2 * h, D3DFMT_X8R8G8B8);
  ASSERT_EQ(device->StretchRect(yuy2, nullptr, twice, nullptr, D3DTEXF_NONE), D3D_OK);
  // The whole surface, an even column with even width 28, an odd column with width 17, and an even
  // column with odd width 11.
  const RECT regions[] = {{0, 0, w, h}, {2, 1, 30, 8}, {3, 0, 20, 9}, {4, 2, 15, 7}};
  for (const RECT& r : regions) {
    SCOPED_TRACE(std::to_string(r.left) + "," + std::to_string(r.top) + " to " + std::to_string(r.right) + "," +
                 std::to_string(r.bottom));
    // The extra 5 columns and 3 rows make room for a target moved to (5, 3), so source and target
    // offsets differ and mixing them up would show. The full region then ends exactly at the
    // surface's edge.
    IDirect3DSurface9* same = surface(w + 5, h + 3, D3DFMT_X8R8G8B8);
    const RECT to{5, 3, 5 + r.right - r.left, 3 + r.bottom - r.top};
    ASSERT_EQ(device->StretchRect(yuy2, &r, same, &to, D3DTEXF_NONE), D3D_OK);
    // The back buffer's own road: XRGB onto XRGB of the same size.
    IDirect3DSurface9* copy = surface(w + 5, h + 3, D3DFMT_X8R8G8B8);
    ASSERT_EQ(device->StretchRect(same, &to, copy, &to, D3DTEXF_NONE), D3D_OK);
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) {
        const int tx = to.left + x - r.left, ty = to.top + y - r.top;
        ASSERT_EQ(pixel32(same, tx, ty), pixel32(twice, 2 * x, 2 * y)) << x << "," << y;
        ASSERT_EQ(pixel32(copy, tx, ty), pixel32(same, tx, ty)) << x << "," << y;
      }
    same->Release();
    copy->Release();
  }
  // A YUY2 surface onto another, as the thread viewer's stretch target takes it.
  IDirect3DSurface9* sys = surface(w, h, D3DFMT_YUY2, D3DPOOL_SYSTEMMEM);
  const YuvPicture pic = fillRandom(sys, D3DFMT_YUY2, w, h, 12);
  IDirect3DSurface9* def = surface(w, h, D3DFMT_YUY2);
  ASSERT_EQ(device->UpdateSurface(sys, nullptr, def, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(def->LockRect(&lr, nullptr, 0), D3D_OK);
  // In YUY2, byte 2 * x of a row is the luma of pixel x; this loop compares luma only.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      ASSERT_EQ(static_cast<const std::uint8_t*>(lr.pBits)[y * lr.Pitch + 2 * x], pic.y[y * w + x]) << x << "," << y;
  def->UnlockRect();
  for (auto* s : {yuy2, twice, sys, def}) s->Release();
}

TEST_F(D3D9Test, SurfacesFollowThePoolAndLockRules) {
  IDirect3DSurface9* sys = surface(8, 8, D3DFMT_UYVY, D3DPOOL_SYSTEMMEM);
  IDirect3DSurface9* def = surface(8, 8, D3DFMT_UYVY);
  IDirect3DSurface9* other = surface(8, 8, D3DFMT_YUY2);
  // UpdateSurface goes from system memory to the default pool and between equal formats; the
  // reverse direction and another format are refused. StretchRect, in turn, does not take a
  // system-memory source.
  EXPECT_EQ(device->UpdateSurface(sys, nullptr, def, nullptr), D3D_OK);
  EXPECT_EQ(device->UpdateSurface(def, nullptr, sys, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->UpdateSurface(sys, nullptr, other, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->StretchRect(sys, nullptr, def, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(def->LockRect(&lr, nullptr, D3DLOCK_DISCARD), D3D_OK);
  EXPECT_EQ(lr.Pitch % 4, 0);
  // Eight UYVY pixels at two bytes each need at least 16 bytes a row.
  EXPECT_GE(lr.Pitch, 16);
  // While a surface is locked, a second lock and a stretch from it are both refused, and an unlock
  // without a lock is an error as well.
  EXPECT_EQ(def->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->StretchRect(def, nullptr, other, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  EXPECT_EQ(def->UnlockRect(), D3D_OK);
  EXPECT_EQ(def->UnlockRect(), D3DERR_INVALIDCALL);
  D3DSURFACE_DESC desc;
  def->GetDesc(&desc);
  EXPECT_EQ(desc.Format, D3DFMT_UYVY);
  EXPECT_EQ(desc.Width, 8u);

  EXPECT_EQ(device->ColorFill(def, nullptr, D3DCOLOR_XRGB(0, 0, 0)), D3D_OK);
  ASSERT_EQ(def->LockRect(&lr, nullptr, 0), D3D_OK);
  const auto* b = static_cast<const std::uint8_t*>(lr.pBits);
  // Black in studio range is luma 16 with neutral chroma 128, here in UYVY byte order, so the fill
  // colour was converted and not copied bit by bit.
  EXPECT_EQ((std::vector<int>{b[0], b[1], b[2], b[3]}), (std::vector<int>{128, 16, 128, 16}));
  def->UnlockRect();

  IDirect3DSurface9* none = nullptr;
  EXPECT_EQ(device->CreateOffscreenPlainSurface(8, 8, MAKEFOURCC('A', 'B', 'C', 'D'), D3DPOOL_DEFAULT, &none, nullptr),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(device->CreateOffscreenPlainSurface(0, 8, D3DFMT_YUY2, D3DPOOL_DEFAULT, &none, nullptr), D3DERR_INVALIDCALL);
  d3d9faults::rejectSurfaceFormat(D3DFMT_YV12, true);
  EXPECT_EQ(device->CreateOffscreenPlainSurface(8, 8, D3DFMT_YV12, D3DPOOL_DEFAULT, &none, nullptr), D3DERR_NOTAVAILABLE);
  IDirect3DSurface9* nv12 = surface(8, 8, D3DFMT_NV12);
  d3d9faults::failLockRect(1);
  EXPECT_EQ(nv12->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);
  // The planted fault covers one call, and the failed lock must not count as held, or this second
  // lock would be refused too.
  EXPECT_EQ(nv12->LockRect(&lr, nullptr, 0), D3D_OK);
  nv12->UnlockRect();
  for (auto* s : {sys, def, other, nv12}) s->Release();
}

TEST_F(D3D9Test, PresentScalesTheBackBufferOntoTheWindow) {
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  ASSERT_EQ(device->ColorFill(back, nullptr, D3DCOLOR_XRGB(0, 0, 255)), D3D_OK);
  const RECT left{0, 0, 8, 8};
  // The back buffer is now red on its left half and blue on its right; the GDI call below turns
  // its last pixel green.
  ASSERT_EQ(device->ColorFill(back, &left, D3DCOLOR_XRGB(255, 0, 0)), D3D_OK);
  HDC dc;
  ASSERT_EQ(back->GetDC(&dc), D3D_OK);
  D3DLOCKED_RECT lr;
  // A device context holds the surface as a lock does, so LockRect is refused until ReleaseDC.
  EXPECT_EQ(back->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);
  SetPixel(dc, 15, 7, RGB(0, 255, 0));
  ASSERT_EQ(back->ReleaseDC(dc), D3D_OK);
  ASSERT_EQ(device->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
  WindowImage image;
  ASSERT_TRUE(SnapshotWindow(window, &image));
  ASSERT_EQ(image.width, 64);
  EXPECT_EQ(image.pixels[0], 0xFF0000u);
  // Back-buffer column 7 ends at window column 31 and column 8 starts at 32, so these pixels pin
  // the edge between red and blue. The green pixel (15, 7) starts at window pixel (60, 42), the
  // corner checked last.
  EXPECT_EQ(image.pixels[47 * 64 + 31], 0xFF0000u);
  EXPECT_EQ(image.pixels[32], 0x0000FFu);
  EXPECT_EQ(image.pixels[47 * 64 + 63], 0x00FF00u);
  EXPECT_EQ(image.pixels[42 * 64 + 60], 0x00FF00u);  // one back-buffer pixel covers 4 x 6
  back->Release();

  const HWND other = CreateWindowExW(0, nullptr, u"", 0, 0, 0, 2, 2, 0);
  EXPECT_EQ(device->Present(nullptr, nullptr, other, nullptr), D3D_OK);
  SnapshotWindow(other, &image);
  // Each pixel of the 2 by 2 window stands for 8 by 4 of the back buffer. One sample is taken and
  // nothing is blended, so the single green pixel does not show.
  EXPECT_EQ(image.pixels, (std::vector<std::uint32_t>{0xFF0000, 0x0000FF, 0xFF0000, 0x0000FF}));
  DestroyWindow(other);
  EXPECT_EQ(device->Present(nullptr, nullptr, other, nullptr), D3DERR_INVALIDCALL);
}

TEST_F(D3D9Test, ALostDeviceRecoversAfterReset) {
  d3d9faults::loseDeviceAtPresent(1);
  EXPECT_EQ(device->Present(nullptr, nullptr, 0, nullptr), D3DERR_DEVICELOST);
  // The first Present reports the loss; from then on the device says that it waits for a Reset,
  // and presenting goes on failing until one succeeds.
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  EXPECT_EQ(device->Present(nullptr, nullptr, 0, nullptr), D3DERR_DEVICELOST);
  d3d9faults::failReset(1);
  // A Reset that fails leaves the device lost, so callers have to be able to try again.
  EXPECT_EQ(device->Reset(presentParams(32, 24)), D3DERR_DEVICELOST);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  // No surface is held across this call: Direct3D 9 wants default-pool surfaces released before a
  // Reset. The back buffer is therefore fetched only afterwards, in its new size.
  ASSERT_EQ(device->Reset(presentParams(32, 24)), D3D_OK);
  // The format was passed as zero, which is D3DFMT_UNKNOWN, and Reset filled in the one it chose.
  EXPECT_EQ(pp.BackBufferFormat, D3DFMT_X8R8G8B8);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  D3DSURFACE_DESC desc;
  back->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 32u);
  device->ColorFill(back, nullptr, D3DCOLOR_XRGB(9, 9, 9));
  EXPECT_EQ(device->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
  WindowImage image;
  SnapshotWindow(window, &image);
  EXPECT_EQ(image.pixels[100], 0x090909u);
  back->Release();
}

TEST_F(D3D9Test, CreationFailsAsOftenAsAsked) {
  // The count is used up call by call: two creations fail and the third succeeds with the same
  // parameters.
  d3d9faults::failCreateDevice(2);
  IDirect3DDevice9* dev = nullptr;
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, 0, 0x22, presentParams(8, 8), &dev), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(dev, nullptr);
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, 0, 0x22, presentParams(8, 8), &dev), D3DERR_NOTAVAILABLE);
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, 0, 0x22, presentParams(8, 8), &dev), D3D_OK);
  dev->Release();
  // A back-buffer size of zero asks for the window's client size. With neither a focus window nor
  // a device window there is nothing to measure, so creation is refused.
  D3DPRESENT_PARAMETERS* params = presentParams(0, 0);
  params->hDeviceWindow = 0;
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, 0, 0x22, params, &dev), D3DERR_INVALIDCALL);
  params->hDeviceWindow = window;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, 0, 0x22, params, &dev), D3D_OK);
  EXPECT_EQ(params->BackBufferWidth, 64u);  // the client size
  dev->Release();
  d3d9faults::failCreate9(1);
  EXPECT_EQ(Direct3DCreate9(D3D_SDK_VERSION), nullptr);
  // The planted failure was spent on the call before, so this null comes from the SDK version,
  // which is not the expected 32.
  EXPECT_EQ(Direct3DCreate9(31), nullptr);
}

}  // namespace
}  // namespace ks::win
