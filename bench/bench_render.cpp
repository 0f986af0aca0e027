// Megapixels per second of the copy of decoded pictures into locked
// surfaces (renderSample) for every raw format and surface format pair it
// supports, beside libswscale doing the same conversion of the same picture
// in the same run: at the picture's own size (nearest-pixel libswscale, as
// nothing is scaled) and from 704x576 to 1280x720 (bilinear on both sides).
// Counted in surface pixels. At the end a table gives both rates and
// ours / libswscale.
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "domainschema/RawVideoFormat.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/surfacecopy/RenderSample.h"

namespace {

using namespace ks;
using namespace ks::win;

// Size of the source picture in every case; a case whose output width differs from kW is a scaled
// one.
constexpr int kW = 704, kH = 576;

// Pairs the format name given to renderSample with the libswscale format that reads the same
// bytes.
struct RawFormat {
  const char* name;
  AVPixelFormat av;
};
const RawFormat kYv12{rawVideoFormatText(RawVideoFormat::kYV12), AV_PIX_FMT_YUV420P};
const RawFormat kRgb{rawVideoFormatText(RawVideoFormat::kRGB888), AV_PIX_FMT_BGR24};
const RawFormat kBgr{rawVideoFormatText(RawVideoFormat::kBGR888), AV_PIX_FMT_BGR24};
const RawFormat kYv16{rawVideoFormatText(RawVideoFormat::kYV16), AV_PIX_FMT_YUYV422};
const RawFormat kYuy2{rawVideoFormatText(RawVideoFormat::kYUY2), AV_PIX_FMT_YUYV422};

// One surface format as both sides know it; bytes is the size of a pixel and sets the buffer size
// and the pitch.
struct SurfaceFormat {
  const char* name;
  D3DFORMAT d3d;
  AVPixelFormat av;
  int bytes;
};
const SurfaceFormat kA8{"A8R8G8B8", D3DFMT_A8R8G8B8, AV_PIX_FMT_BGR0, 4};
const SurfaceFormat kX8{"X8R8G8B8", D3DFMT_X8R8G8B8, AV_PIX_FMT_BGR0, 4};
const SurfaceFormat k565{"R5G6B5", D3DFMT_R5G6B5, AV_PIX_FMT_RGB565LE, 2};
const SurfaceFormat kYuy2Surface{"YUY2", D3DFMT_YUY2, AV_PIX_FMT_YUYV422, 2};
const SurfaceFormat kUyvy{"UYVY", D3DFMT_UYVY, AV_PIX_FMT_UYVY422, 2};

struct Case {
  RawFormat raw;
  SurfaceFormat surface;
  int ow, oh;
  // Also the key in rates(), so it must differ for each case. The size is added only when the
  // width isn't 704, which keeps YUY2 to YUY2 apart from its "_1280x720" variant.
  std::string name() const {
    return std::string(raw.name).substr(0, std::string(raw.name).find('/')) + "_to_" + surface.name +
           (ow == kW ? "" : "_" + std::to_string(ow) + "x" + std::to_string(oh));
  }
};

// Gives 17 pairs at the picture's own size and 3 scaled ones, 20 cases in all.
std::vector<Case> cases() {
  std::vector<Case> out;
  const std::pair<RawFormat, std::vector<SurfaceFormat>> pairs[] = {
      {kYv12, {kA8, kX8, k565, kYuy2Surface, kUyvy}},
      {kRgb, {kA8, kX8}},
      {kBgr, {kA8, kX8}},
      {kYv16, {kA8, kX8, k565}},
      {kYuy2, {kA8, kX8, k565, kYuy2Surface, kUyvy}},
  };
  for (const auto& [raw, surfaces] : pairs)
    for (const SurfaceFormat& s : surfaces) out.push_back({raw, s, kW, kH});
  for (const auto& [raw, s] : {std::pair{kYv12, kX8}, std::pair{kYuy2, kYuy2Surface}, std::pair{kRgb, kX8}})
    out.push_back({raw, s, 1280, 720});
  return out;
}

// The source picture in the layout of the raw format, noise throughout.
struct Source {
  std::unique_ptr<MediaSampleRec> sample = newMediaSampleRec();
  std::unique_ptr<RawVideoRec> raw = newRawVideoRec();
  const std::uint8_t* planes[4] = {};
  int strides[4] = {};

  explicit Source(const RawFormat& f) {
    raw->Format = f.name;
    raw->Width = kW;
    raw->Height = kH;
    const std::size_t luma = std::size_t{kW} * kH;
    // For 704x576, luma is 405504 bytes: 4:2:0 takes 608256, 24-bit RGB 1216512 and packed 4:2:2
    // 811008.
    const std::size_t size = f.av == AV_PIX_FMT_YUV420P ? luma * 3 / 2 : f.av == AV_PIX_FMT_BGR24 ? luma * 3 : luma * 2;
    std::string bytes(size, '\0');
    // The fixed seed gives both sides the same noise for a given format.
    std::mt19937 rng(7);
    for (char& c : bytes) c = static_cast<char>(rng());
    sample->body.assign(bytes);
    // Taken after the body is filled. The planes point into the body, so they are valid only as
    // long as this Source and its body are left alone.
    const auto* p = reinterpret_cast<const std::uint8_t*>(sample->body.data());
    planes[0] = p;
    if (f.av == AV_PIX_FMT_YUV420P) {
      // libswscale's order is Y, U (Cb), V (Cr); the body holds Y, Cr, Cb.
      planes[1] = p + luma + luma / 4;
      // With the sizes above, Cr starts at byte 405504 and Cb at 506880, each plane being 101376
      // bytes.
      planes[2] = p + luma;
      strides[0] = kW;
      strides[1] = strides[2] = kW / 2;
    } else {
      // Rows are packed without padding: 2112 bytes for 24-bit pixels, 1408 for 16-bit ones.
      strides[0] = kW * (f.av == AV_PIX_FMT_BGR24 ? 3 : 2);
    }
  }
};

// Rates in Mpx/s by case, ours and libswscale's.
std::map<std::string, std::pair<double, double>>& rates() {
  // A missing case starts with both rates at 0, so a side that was filtered out shows as 0 in the
  // table. The map also sorts the table by name.
  static std::map<std::string, std::pair<double, double>> r;
  return r;
}

template <typename F>
void timed(benchmark::State& state, const Case& c, bool baseline, F&& once) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    once();
    // Makes the compiler assume the surface is read, so the writes to it can't be dropped.
    benchmark::ClobberMemory();
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Counts output pixels: 1000 copies of 704x576 in 0.5 s are about 811 Mpx/s. The library may
  // call a benchmark again with more iterations; the last call's rate is the one that stays.
  const double mpx = double(c.ow) * c.oh * static_cast<double>(state.iterations()) / s / 1e6;
  state.counters["Mpx_per_s"] = mpx;
  (baseline ? rates()[c.name()].second : rates()[c.name()].first) = mpx;
}

void BM_Render(benchmark::State& state, const Case& c) {
  Source src(c.raw);
  std::vector<std::uint8_t> surface(std::size_t(c.ow) * c.oh * c.surface.bytes);
  // The request holds bare pointers to the sample, the format record and the surface, all of which
  // outlive the timed loop.
  RenderSampleRequest r;
  r.sample = src.sample.get();
  r.rawVideo = src.raw.get();
  r.outputWidth = c.ow;
  r.outputHeight = c.oh;
  r.surfaceFormat = c.surface.d3d;
  r.surfaceBits = surface.data();
  r.surfacePitch = c.ow * c.surface.bytes;
  r.interpolation = ipp::IPPI_INTER_LINEAR;
  timed(state, c, false, [&] { renderSample(r); });
}

void BM_Swscale(benchmark::State& state, const Case& c) {
  Source src(c.raw);
  std::vector<std::uint8_t> surface(std::size_t(c.ow) * c.oh * c.surface.bytes);
  // Created once outside the timed loop, so the figure covers the conversion and not the setup.
  SwsContext* ctx = sws_getContext(kW, kH, c.raw.av, c.ow, c.oh, c.surface.av,
                                   c.ow == kW ? SWS_POINT : SWS_BILINEAR, nullptr, nullptr, nullptr);
  // The surface formats are all packed, so only the first plane is used and the rest stay null.
  std::uint8_t* dst[4] = {surface.data()};
  const int dstStride[4] = {c.ow * c.surface.bytes};
  timed(state, c, true, [&] { sws_scale(ctx, src.planes, src.strides, 0, kH, dst, dstStride); });
  sws_freeContext(ctx);
}

// Runs during static initialization, before main. It must stay below the format constants, which
// are initialized in the order they appear and are read by cases().
const bool kRegistered = [] {
  for (const Case& c : cases()) {
    benchmark::RegisterBenchmark(("ours/" + c.name()).c_str(), BM_Render, c);
    benchmark::RegisterBenchmark(("swscale/" + c.name()).c_str(), BM_Swscale, c);
  }
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n%-32s %12s %12s %8s\n", "format pair", "ours Mpx/s", "swscale", "ratio");
  // A ratio above 1 means renderSample was faster; without a libswscale rate it prints 0 and
  // avoids the division.
  for (const auto& [name, r] : rates())
    std::printf("%-32s %12.1f %12.1f %8.2f\n", name.c_str(), r.first, r.second, r.second > 0 ? r.first / r.second : 0.0);
  benchmark::Shutdown();
  return 0;
}
