// Megapixels per second of the software Direct3D's conversion kernels
// (StretchRect from YUV surfaces to X8R8G8B8, and Present's scaling into a
// window) beside libswscale doing the same conversion with nearest-pixel
// scaling in the same run. Each "ours" line reports its ratio to the
// libswscale line of the same case as the counter "x_swscale".
//
// Then the texts a viewer paints over every picture while a status or a
// time stamp shows, drawn through FreeType beside the built-in bitmap font
// (no fonts folder) in the same run; each "text/freetype" line reports its
// rate over the "text/builtin" line of the same text as "x_builtin".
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

#include <stdlib.h>

#include <filesystem>

#include "bench/BenchSupport.h"
#include "platform/gfx/d3d/D3D9.h"
#include "platform/gfx/gdi/FontLibrary.h"
#include "platform/gfx/gdi/Gdi.h"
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

struct TextCase {
  const char* name;
  const char16_t* face;
  int tenthsOfPoint;
  const char16_t* text;
  bool shadow;  // drawn twice, black three pixels down and right, then red
};

const TextCase kTextCases[] = {
    {"status_en", u"Tahoma", 160, u"CONNECTION ERROR (TRYING...)", true},
    {"status_cht", u"Tahoma", 160, u"連線錯誤(重連中...)", true},
    {"stamp", u"Tahoma", 112, u"2026/12/14 21:40:05", false},
};

// Text finds no font while it lives, so the built-in font draws.
class BuiltinFontOnly {
 public:
  BuiltinFontOnly() : dir_(std::filesystem::temp_directory_path() / "ks-bench-nofonts") {
    std::filesystem::create_directories(dir_);
    ::setenv("ZUR_FONT_DIR", dir_.c_str(), 1);
    gdi::FontLibrary::reload();
  }
  ~BuiltinFontOnly() {
    ::unsetenv("ZUR_FONT_DIR");
    gdi::FontLibrary::reload();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::filesystem::path dir_;
};

std::map<std::string, double>& textBaselines() {
  static std::map<std::string, double> m;
  return m;
}

// Texts per second drawn over a 704 x 576 picture (a 32-bit DIB, as the
// viewers' pictures and surfaces are).
double drawTexts(benchmark::State& state, const TextCase& c) {
  BITMAPINFO bmi{};
  bmi.bmiHeader.biWidth = 704;
  bmi.bmiHeader.biHeight = -576;
  bmi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  const HDC dc = CreateCompatibleDC(0);
  const HBITMAP picture = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  SelectObject(dc, picture);
  LOGFONTW lf;
  lf.lfHeight = -MulDiv(96, c.tenthsOfPoint, 720);
  lf.lfWeight = FW_BOLD;
  lf.lfCharSet = DEFAULT_CHARSET;
  std::char_traits<char16_t>::copy(lf.lfFaceName, c.face, std::char_traits<char16_t>::length(c.face));
  const HFONT font = CreateFontIndirectW(&lf);
  SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  const int length = static_cast<int>(std::char_traits<char16_t>::length(c.text));
  // Finding the faces and rendering the glyphs happen once, before the count.
  TextOutW(dc, 27, 27, c.text, length);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (c.shadow) {
      SetTextColor(dc, RGB(0, 0, 0));
      TextOutW(dc, 30, 30, c.text, length);
    }
    SetTextColor(dc, RGB(255, 0, 0));
    TextOutW(dc, 27, 27, c.text, length);
    benchmark::DoNotOptimize(bits);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double rate = seconds > 0 ? double(state.iterations()) / seconds : 0;
  state.counters["texts/s"] = rate;
  DeleteDC(dc);
  DeleteObject(picture);
  DeleteObject(font);
  return rate;
}

void BM_TextBuiltin(benchmark::State& state, const TextCase& c) {
  BuiltinFontOnly builtin;
  textBaselines()[c.name] = drawTexts(state, c);
}

void BM_TextFreeType(benchmark::State& state, const TextCase& c) {
  const double rate = drawTexts(state, c);
  auto base = textBaselines().find(c.name);
  if (base != textBaselines().end() && base->second > 0) state.counters["x_builtin"] = rate / base->second;
}

const bool kRegistered = [] {
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark((std::string("swscale/") + c.name).c_str(), BM_SwscaleKept, c)->UseRealTime();
    benchmark::RegisterBenchmark((std::string("ours/") + c.name).c_str(), BM_Ours, c)->UseRealTime();
  }
  for (const TextCase& c : kTextCases) {
    benchmark::RegisterBenchmark((std::string("text/builtin/") + c.name).c_str(), BM_TextBuiltin, c)->UseRealTime();
    benchmark::RegisterBenchmark((std::string("text/freetype/") + c.name).c_str(), BM_TextFreeType, c)->UseRealTime();
  }
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  log4cplus::Initializer initializer;
  // The built-in road's WARN line is expected here, not news.
  return ks::bench::runBenchmarks(argc, argv, log4cplus::ERROR_LOG_LEVEL);
}
