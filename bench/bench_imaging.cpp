// Megapixels per second of each colour conversion and resize kernel of the
// imaging layer, beside libswscale doing the same conversion on the same
// picture in the same run. Pictures are 704x576 (resizes go to 1280x720).
// At the end a table gives both rates and ours / libswscale.
#include <benchmark/benchmark.h>

#include <chrono>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "bench/BenchSupport.h"
#include "platform/imaging/ColorConvert.h"
#include "platform/imaging/Deinterlace.h"
#include "platform/imaging/Resize.h"

namespace {

using namespace ks::ipp;

// Times each kernel and its libswscale counterpart over one shared set of source pictures, and
// prints the two rates side by side. A benchmark fetches the pictures through pics(), hands run()
// a closure that converts one whole picture, and run() files the measured rate in rates() under
// the kernel's name. The two halves of a pair meet only through that name, so both must pass the
// same string. main() reads rates() once the benchmarks have run, so the table holds just what
// this run measured.
constexpr int kW = 704, kH = 576;
constexpr int kOutW = 1280, kOutH = 720;

// The seed is fixed, so the bytes are the same in every run and rates can be compared between
// runs. Each call restarts the generator, so a shorter buffer repeats the beginning of a longer
// one: u and v are equal, and both match the start of y.
std::vector<Ipp8u> noise(std::size_t n) {
  std::vector<Ipp8u> v(n);
  std::mt19937 rng(1);
  for (auto& b : v) b = static_cast<Ipp8u>(rng());
  return v;
}

struct Pictures {
  // A chroma plane of 4:2:0 is half as wide and half as high: 352 x 288 = 101376 bytes, which is
  // kW * kH / 4.
  std::vector<Ipp8u> y = noise(kW * kH), u = noise(kW * kH / 4), v = noise(kW * kH / 4);
  std::vector<Ipp8u> uv = noise(kW * kH / 2);             // NV12 chroma
  std::vector<Ipp8u> packed = noise(kW * kH * 2);         // YUY2
  std::vector<Ipp8u> bgr = noise(kW * kH * 3);
  // Shared by all kernels, and each overwrites it. Four bytes per pixel at 1280x720 covers the
  // largest result: a BGR24 resize needs 2764800 of its 3686400 bytes, a 704x576 BGRX picture
  // 1622016.
  std::vector<Ipp8u> out = std::vector<Ipp8u>(kOutW * kOutH * 4);
  // Points into the vectors above, so it must be declared after them, and a copy of Pictures would
  // still point at the original's buffers. Use the one object by reference.
  const Ipp8u* planes[3] = {y.data(), u.data(), v.data()};
  int steps[3] = {kW, kW / 2, kW / 2};
};

Pictures& pics() {
  // Built on the first call. The benchmarks call this before run(), so filling the noise is not
  // part of a measured rate.
  static Pictures p;
  return p;
}

// Rates in Mpx/s by kernel name, ours and libswscale's.
std::map<std::string, std::pair<double, double>>& rates() {
  // A new entry starts as {0, 0}, and main() takes a zero second rate to mean that no baseline
  // ran. The map sorts by name, so the table is alphabetical and not in order of registration.
  static std::map<std::string, std::pair<double, double>> r;
  return r;
}

void run(benchmark::State& state, const std::string& name, bool baseline, double pixels,
         const std::function<void()>& once) {
  // pixels is the count for a single call of once. A later call for the same name and side
  // overwrites the earlier rate, so the last one reaches the table.
  const double mpx = ks::bench::megapixelsPerSecond(state, pixels, once);
  (baseline ? rates()[name].second : rates()[name].first) = mpx;
}

// A libswscale conversion of the whole 704x576 source picture.
struct Sws {
  // Owned: made by the constructor and freed by the destructor. A copied Sws would free the same
  // context twice.
  SwsContext* ctx;
  Sws(AVPixelFormat from, AVPixelFormat to, int dw = kW, int dh = kH)
      : ctx(sws_getContext(kW, kH, from, dw, dh, to, SWS_BILINEAR, nullptr, nullptr, nullptr)) {}
  ~Sws() { sws_freeContext(ctx); }
  void operator()(const Ipp8u* const* src, const int* srcStride, Ipp8u* dst, int dstStride) const {
    // Every destination format used here is packed or gray, so only the first plane is set.
    Ipp8u* d[4] = {dst, nullptr, nullptr, nullptr};
    int ds[4] = {dstStride, 0, 0, 0};
    sws_scale(ctx, src, srcStride, 0, kH, d, ds);
  }
};

constexpr double kPix = double(kW) * kH;
constexpr double kOutPix = double(kOutW) * kOutH;

// Defines and registers a kernel's benchmark and its baseline. #Name gives both the same key in
// rates(). The trailing arguments are the destination width and height for Sws; __VA_OPT__ adds
// the comma only when they are given, otherwise the size stays 704x576. The expressions passed in
// may use p, which both functions declare.
#define PAIR(Name, pixels, ours, swsFrom, swsTo, swsSrc, swsStride, swsDstStride, ...)                    \
  void BM_##Name(benchmark::State& state) {                                                               \
    Pictures& p = pics();                                                                                 \
    run(state, #Name, false, pixels, [&] { ours; });                                                      \
  }                                                                                                       \
  void BM_##Name##_swscale(benchmark::State& state) {                                                     \
    Pictures& p = pics();                                                                                 \
    Sws sws(swsFrom, swsTo __VA_OPT__(, ) __VA_ARGS__);                                                   \
    run(state, #Name, true, pixels, [&] { sws(swsSrc, swsStride, p.out.data(), swsDstStride); });         \
  }                                                                                                       \
  BENCHMARK(BM_##Name);                                                                                   \
  BENCHMARK(BM_##Name##_swscale);

const int kPackedStride[4] = {kW * 2, 0, 0, 0};
const int kBgrStride[4] = {kW * 3, 0, 0, 0};
const int kGrayStride[4] = {kW, 0, 0, 0};
// The interleaved chroma row holds 352 pairs of two bytes, so it is as long as a luma row.
const int kNv12Stride[4] = {kW, kW, 0, 0};

PAIR(Yuv420ToBgr24, kPix, ippiYUV420ToBGR_8u_P3C3R(p.planes, p.steps, p.out.data(), kW * 3, {kW, kH}),
     AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR24, p.planes, p.steps, kW * 3)
PAIR(Yuv420ToBgrx, kPix, ippiYUV420ToBGRX_8u_P3C4R(p.planes, p.steps, p.out.data(), kW * 4, {kW, kH}),
     AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR0, p.planes, p.steps, kW * 4)
PAIR(Yuv420ToRgb565, kPix,
     ippiYUV420ToRGB565_8u16u_P3C3R(p.planes, p.steps, reinterpret_cast<Ipp16u*>(p.out.data()), kW * 2, {kW, kH}),
     AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB565LE, p.planes, p.steps, kW * 2)
PAIR(Yuv420ToYuy2, kPix, ippiYCbCr420ToYCbCr422_8u_P3C2R(p.planes, p.steps, p.out.data(), kW * 2, {kW, kH}),
     AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUYV422, p.planes, p.steps, kW * 2)
PAIR(Yuv420ToUyvy, kPix, ippiYCbCr420ToCbYCr422_8u_P3C2R(p.planes, p.steps, p.out.data(), kW * 2, {kW, kH}),
     AV_PIX_FMT_YUV420P, AV_PIX_FMT_UYVY422, p.planes, p.steps, kW * 2)

void BM_Nv12ToYuy2(benchmark::State& state) {
  Pictures& p = pics();
  // The name is typed by hand here and in the baseline below; if they differed, the two rates
  // would land in separate rows.
  run(state, "Nv12ToYuy2", false, kPix, [&] {
    ippiNV12ToYCbCr422_8u_P2C2R(p.y.data(), kW, p.uv.data(), kW, p.out.data(), kW * 2, {kW, kH});
  });
}
void BM_Nv12ToYuy2_swscale(benchmark::State& state) {
  Pictures& p = pics();
  Sws sws(AV_PIX_FMT_NV12, AV_PIX_FMT_YUYV422);
  const Ipp8u* src[4] = {p.y.data(), p.uv.data(), nullptr, nullptr};
  run(state, "Nv12ToYuy2", true, kPix, [&] { sws(src, kNv12Stride, p.out.data(), kW * 2); });
}
BENCHMARK(BM_Nv12ToYuy2);
BENCHMARK(BM_Nv12ToYuy2_swscale);

// The temporary array lives until the end of the full expression. PAIR places this inside the call
// of sws, so the pointer holds for that call; stored in a variable first, it would dangle.
#define PACKED_SRC(p) (std::array<const Ipp8u*, 4>{p.packed.data(), nullptr, nullptr, nullptr}.data())

PAIR(Yuy2ToBgr24, kPix, ippiYCbCr422ToBGR_8u_C2C3R(p.packed.data(), kW * 2, p.out.data(), kW * 3, {kW, kH}),
     AV_PIX_FMT_YUYV422, AV_PIX_FMT_BGR24, PACKED_SRC(p), kPackedStride, kW * 3)
PAIR(Yuy2ToBgrx, kPix, ippiYCbCr422ToBGRX_8u_C2C4R(p.packed.data(), kW * 2, p.out.data(), kW * 4, {kW, kH}),
     AV_PIX_FMT_YUYV422, AV_PIX_FMT_BGR0, PACKED_SRC(p), kPackedStride, kW * 4)
PAIR(Yuy2ToRgb565, kPix,
     ippiYCbCr422ToRGB565_8u16u_C2C3R(p.packed.data(), kW * 2, reinterpret_cast<Ipp16u*>(p.out.data()), kW * 2,
                                      {kW, kH}),
     AV_PIX_FMT_YUYV422, AV_PIX_FMT_RGB565LE, PACKED_SRC(p), kPackedStride, kW * 2)
PAIR(Yuy2ToUyvy, kPix, ippiYCbCr422ToCbYCr422_8u_C2R(p.packed.data(), kW * 2, p.out.data(), kW * 2, {kW, kH}),
     AV_PIX_FMT_YUYV422, AV_PIX_FMT_UYVY422, PACKED_SRC(p), kPackedStride, kW * 2)

// Resizes: 704x576 to 1280x720, bilinear, counted in destination pixels.
PAIR(ResizeGrayLinear, kOutPix,
     ippiResize_8u_C1R(p.y.data(), kW, {kW, kH}, p.out.data(), kOutW, {kOutW, kOutH}, IPPI_INTER_LINEAR),
     AV_PIX_FMT_GRAY8, AV_PIX_FMT_GRAY8, (std::array<const Ipp8u*, 4>{p.y.data()}.data()), kGrayStride, kOutW,
     kOutW, kOutH)
PAIR(ResizeBgr24Linear, kOutPix,
     ippiResize_8u_C3R(p.bgr.data(), kW * 3, {kW, kH}, p.out.data(), kOutW * 3, {kOutW, kOutH}, IPPI_INTER_LINEAR),
     AV_PIX_FMT_BGR24, AV_PIX_FMT_BGR24, (std::array<const Ipp8u*, 4>{p.bgr.data()}.data()), kBgrStride,
     kOutW * 3, kOutW, kOutH)
PAIR(ResizeYuy2Linear, kOutPix,
     ippiResizeYUV422_8u_C2R(p.packed.data(), kW * 2, {kW, kH}, p.out.data(), kOutW * 2, {kOutW, kOutH},
                             IPPI_INTER_LINEAR),
     AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUYV422, PACKED_SRC(p), kPackedStride, kOutW * 2, kOutW, kOutH)

// No libswscale counterpart: reported alone.
void BM_DeinterlaceLuma(benchmark::State& state) {
  Pictures& p = pics();
  // With no baseline under this name the second rate stays 0, and main() prints dashes for it.
  run(state, "DeinterlaceLuma", false, kPix, [&] {
    ippiDeinterlaceFilterCAVT_8u_C1R(p.y.data(), kW, p.out.data(), kW, 100, {kW, kH});
  });
}
BENCHMARK(BM_DeinterlaceLuma);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n%-20s %12s %12s %8s\n", "kernel", "ours Mpx/s", "swscale", "ratio");
  for (const auto& [name, r] : rates()) {
    // Also guards the division: a kernel whose baseline was filtered out on the command line gets
    // dashes instead of a ratio. Above 1 means ours is faster, for example 900 against 600 gives
    // 1.50.
    if (r.second > 0) {
      std::printf("%-20s %12.1f %12.1f %8.2f\n", name.c_str(), r.first, r.second, r.first / r.second);
    } else {
      std::printf("%-20s %12.1f %12s %8s\n", name.c_str(), r.first, "-", "-");
    }
  }
  benchmark::Shutdown();
  return 0;
}
