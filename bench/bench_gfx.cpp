// Megapixels per second of the software Direct3D's conversion kernels
// (StretchRect from YUV surfaces to X8R8G8B8, and Present's scaling into a
// window) beside libswscale doing the same conversion with nearest-pixel
// scaling in the same run. Each "ours" line reports its ratio to the
// libswscale line of the same case as the counter "x_swscale".
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/gfx/d3d/D3D9.h"
#include "platform/gfx/window/Window.h"

namespace {

using namespace ks::win;

struct Case {
  const char* name;
  D3DFORMAT format;
  AVPixelFormat avFormat;
  int sw, sh, dw, dh;
};

const Case kCases[] = {
    {"YUY2_704x576", D3DFMT_YUY2, AV_PIX_FMT_YUYV422, 704, 576, 704, 576},
    {"UYVY_704x576", D3DFMT_UYVY, AV_PIX_FMT_UYVY422, 704, 576, 704, 576},
    {"YV12_704x576", D3DFMT_YV12, AV_PIX_FMT_YUV420P, 704, 576, 704, 576},
    {"NV12_704x576", D3DFMT_NV12, AV_PIX_FMT_NV12, 704, 576, 704, 576},
    {"YUY2_704x576_to_1280x720", D3DFMT_YUY2, AV_PIX_FMT_YUYV422, 704, 576, 1280, 720},
    {"XRGB_704x576_to_1280x720", D3DFMT_X8R8G8B8, AV_PIX_FMT_BGR0, 704, 576, 1280, 720},
};

std::map<std::string, double>& baselines() {
  static std::map<std::string, double> m;
  return m;
}

double mpix(benchmark::State& state, const Case& c) {
  return double(state.iterations()) * c.dw * c.dh / 1e6;
}

void BM_Swscale(benchmark::State& state, const Case& c) {
  SwsContext* ctx = sws_getContext(c.sw, c.sh, c.avFormat, c.dw, c.dh, AV_PIX_FMT_BGR0, SWS_POINT, nullptr,
                                   nullptr, nullptr);
  std::vector<std::uint8_t> src(static_cast<std::size_t>(c.sw) * c.sh * 4, 0x80);
  std::vector<std::uint8_t> dst(static_cast<std::size_t>(c.dw) * c.dh * 4);
  const int bpp = c.avFormat == AV_PIX_FMT_BGR0 ? 4 : 2;
  const std::uint8_t* planes[4] = {src.data(), nullptr, nullptr, nullptr};
  int strides[4] = {c.sw * bpp, 0, 0, 0};
  if (c.avFormat == AV_PIX_FMT_YUV420P) {
    planes[1] = src.data() + c.sw * c.sh;
    planes[2] = planes[1] + c.sw * c.sh / 4;
    strides[0] = c.sw;
    strides[1] = strides[2] = c.sw / 2;
  } else if (c.avFormat == AV_PIX_FMT_NV12) {
    planes[1] = src.data() + c.sw * c.sh;
    strides[0] = strides[1] = c.sw;
  }
  std::uint8_t* out[4] = {dst.data(), nullptr, nullptr, nullptr};
  const int outStrides[4] = {c.dw * 4, 0, 0, 0};
  for (auto _ : state) {
    sws_scale(ctx, planes, strides, 0, c.sh, out, outStrides);
    benchmark::DoNotOptimize(dst.data());
  }
  sws_freeContext(ctx);
  state.counters["Mpix/s"] = benchmark::Counter(mpix(state, c), benchmark::Counter::kIsRate);
}

void BM_Ours(benchmark::State& state, const Case& c) {
  const HWND window = CreateWindowExW(0, nullptr, u"", 0, 0, 0, c.dw, c.dh, 0);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp;
  pp.BackBufferWidth = static_cast<UINT>(c.format == D3DFMT_X8R8G8B8 ? c.sw : c.dw);
  pp.BackBufferHeight = static_cast<UINT>(c.format == D3DFMT_X8R8G8B8 ? c.sh : c.dh);
  pp.hDeviceWindow = window;
  pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  IDirect3DDevice9* device = nullptr;
  d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, 0, 0x22, &pp, &device);
  IDirect3DSurface9* back = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  IDirect3DSurface9* src = nullptr;
  device->CreateOffscreenPlainSurface(static_cast<UINT>(c.sw), static_cast<UINT>(c.sh), c.format, D3DPOOL_DEFAULT,
                                      &src, nullptr);
  D3DLOCKED_RECT lr;
  src->LockRect(&lr, nullptr, 0);
  std::memset(lr.pBits, 0x80, static_cast<std::size_t>(lr.Pitch) * c.sh);
  src->UnlockRect();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (c.format == D3DFMT_X8R8G8B8)
      device->Present(nullptr, nullptr, 0, nullptr);
    else
      device->StretchRect(src, nullptr, back, nullptr, D3DTEXF_NONE);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["Mpix/s"] = benchmark::Counter(mpix(state, c), benchmark::Counter::kIsRate);
  auto base = baselines().find(c.name);
  if (base != baselines().end() && seconds > 0) state.counters["x_swscale"] = mpix(state, c) / seconds / base->second;
  src->Release();
  back->Release();
  device->Release();
  d3d->Release();
  DestroyWindow(window);
}

// The baseline's rate is kept for the ratio of the case's "ours" line.
void BM_SwscaleKept(benchmark::State& state, const Case& c) {
  const auto start = std::chrono::steady_clock::now();
  BM_Swscale(state, c);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (seconds > 0) baselines()[c.name] = mpix(state, c) / seconds;
}

const bool kRegistered = [] {
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark((std::string("swscale/") + c.name).c_str(), BM_SwscaleKept, c)->UseRealTime();
    benchmark::RegisterBenchmark((std::string("ours/") + c.name).c_str(), BM_Ours, c)->UseRealTime();
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
