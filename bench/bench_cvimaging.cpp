// Megapixels per second of every kernel the vision units call per picture,
// through the imaging facade, beside OpenCV's same operation on the same
// picture in the same run (single-threaded), at 704x576 and 1920x1080; and
// the dewarper's remap (nearest, linear, cubic) beside cv::remap with the
// same float tables. Rows marked "~" compare with the closest OpenCV call
// where OpenCV has no such operation. A table at the end gives both rates
// and ours / OpenCV.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "cvcore/bkgnd/Wtk_IppBkgndModelImpl.h"
#include "cvcore/dewarp/VideoUndistorter.h"
#include "cvcore/geometry/IppConnectedComp.h"
#include "cvcore/imaging/Wtk_IppFunctions.h"
#include "domainschema/GeometryRecords.gen.h"

namespace {

using namespace ks;

using Size = bench::PictureSize;
constexpr auto& kSizes = bench::kPictureSizes;

cv::Mat noise(Size s, int type, unsigned seed) {
  cv::Mat m(s.h, s.w, type);
  // The upper bound is exclusive, so bytes cover 0 to 255. The values come from OpenCV's shared
  // generator, so a picture's content depends on how many were drawn before it.
  cv::randu(m, 0, 256);
  (void)seed;
  return m;
}

// The pictures of one size, shared by ours and OpenCV's runs.
struct Pictures {
  Size size;
  cv::Mat grey, grey2, rgb, yuy2, mask, binary, floats, out, out2, rgbOut, yuy2Out, s16a, s16b, half, halfRgb,
      halfYuy2, u, v;
  explicit Pictures(Size s) : size(s) {
    // Puts the generator back to a known state, so each size gets the same pictures in every run
    // of the program. Reordering the noise calls below changes their content.
    cv::setRNGSeed(1);
    grey = noise(s, CV_8U, 1);
    grey2 = noise(s, CV_8U, 2);
    cv::GaussianBlur(grey, grey, {7, 7}, 2);  // some structure for the edge kernels
    rgb = noise(s, CV_8UC3, 3);
    yuy2 = noise(s, CV_8UC2, 4);
    // The comparison yields 255 or 0 per pixel, the form a mask needs; 127 of the 256 byte values
    // pass, so close to half the pixels are set.
    mask = noise(s, CV_8U, 5) > 128;
    binary = cv::Mat::zeros(s.h, s.w, CV_8U);
    // The left half is one uniform area and the right half stays 0, so a fill from the top left
    // corner covers exactly half the picture. The flood fill row counts its pixels accordingly.
    binary(cv::Rect(0, 0, s.w / 2, s.h)) = 200;
    floats = cv::Mat(s.h, s.w, CV_32F, cv::Scalar(100));
    out = cv::Mat::zeros(s.h, s.w, CV_8U);
    out2 = cv::Mat::zeros(s.h, s.w, CV_8U);
    rgbOut = cv::Mat::zeros(s.h, s.w, CV_8UC3);
    yuy2Out = cv::Mat::zeros(s.h, s.w, CV_8UC2);
    s16a = cv::Mat::zeros(s.h, s.w, CV_16S);
    s16b = cv::Mat::zeros(s.h, s.w, CV_16S);
    half = cv::Mat::zeros(s.h / 2, s.w / 2, CV_8U);
    halfRgb = cv::Mat::zeros(s.h / 2, s.w / 2, CV_8UC3);
    halfYuy2 = cv::Mat::zeros(s.h / 2, s.w / 2, CV_8UC2);
    // Chroma planes of 4:2:2 have half the width but the full height.
    u = cv::Mat::zeros(s.h, s.w / 2, CV_8U);
    v = cv::Mat::zeros(s.h, s.w / 2, CV_8U);
  }
};

// Built on first use and kept until the program ends, so closures may hold references to a set.
// The key is the width alone: two sizes of equal width would share one set. Kernels that work in
// place leave their results here for the benchmarks that follow.
Pictures& pictures(Size s) {
  static std::map<int, std::unique_ptr<Pictures>> all;
  auto& p = all[s.w];
  if (!p) p = std::make_unique<Pictures>(s);
  return *p;
}

// Describes the matrices by pointer and step in bytes without copying, so they must outlive the
// block. Without dst or aux those fields keep their defaults. What the dst and aux slots mean
// depends on the kernel called.
Wtk_IppImageBlock blockOf(const cv::Mat& src, const cv::Mat* dst = nullptr, const cv::Mat* aux = nullptr) {
  Wtk_IppImageBlock b;
  b.src = src.data, b.srcStep = static_cast<int>(src.step), b.width = src.cols, b.height = src.rows;
  if (dst) b.dst = dst->data, b.dstStep = static_cast<int>(dst->step);
  if (aux) b.aux = aux->data, b.auxStep = static_cast<int>(aux->step);
  return b;
}

Wtk_IppFunctions& ipp() { return Wtk_IppFunctions::instance(); }

// Rates in Mpx/s by row name: ours and OpenCV's.
std::map<std::string, std::pair<double, double>>& rates() {
  // The map's order is the order of the printed table, with the "~" rows after those that start
  // with a letter. Looking up a row that was not measured adds it with both rates 0.
  static std::map<std::string, std::pair<double, double>> r;
  return r;
}

// Runs the operation once untimed, measures it, and files the rate under the row as ours or as
// OpenCV's. If the library calls a benchmark several times, the last rate stays.
void timed(benchmark::State& state, const std::string& row, bool baseline, double pixels,
           const std::function<void()>& once) {
  once();  // warm-up: first-use allocations are not part of a picture's cost
  const double mpx = bench::megapixelsPerSecond(state, pixels, once);
  (baseline ? rates()[row].second : rates()[row].first) = mpx;
}

// One row: our kernel and OpenCV's at one size, counted in `pixels(size)`.
void pair(const std::string& name, std::function<std::function<void()>(Pictures&)> ours,
          std::function<std::function<void()>(Pictures&)> opencv, double pixelShare = 1.0) {
  // The closures copy the names and factories because they run long after this function has
  // returned. Each factory is called inside its benchmark, so pictures are made only for rows that
  // run, and before the timing starts.
  for (Size s : kSizes) {
    const std::string row = name + " " + s.name();
    const double pixels = pixelShare * s.w * s.h;
    benchmark::RegisterBenchmark((row + " ours").c_str(), [=](benchmark::State& st) {
      timed(st, row, false, pixels, ours(pictures(s)));
    });
    benchmark::RegisterBenchmark((row + " opencv").c_str(), [=](benchmark::State& st) {
      timed(st, row, true, pixels, opencv(pictures(s)));
    });
  }
}

// Resize to half size, counted in source pixels.
Wtk_IppImageBlock halving(const cv::Mat& src, const cv::Mat& dst) {
  // Both regions cover their whole picture, so 704x576 becomes 352x288 while the rate counts all
  // 405504 source pixels.
  Wtk_IppImageBlock b = blockOf(src, &dst);
  b.srcWidth = src.cols, b.srcHeight = src.rows, b.srcRoi = {0, 0, src.cols, src.rows};
  b.dstRoi = {0, 0, dst.cols, dst.rows};
  return b;
}

// In each row the first factory is ours and the second OpenCV's. The outer lambda receives the
// picture set, and the inner one it returns is the timed operation.
void registerKernels() {
  pair("ResizeNN C1",
       [](Pictures& p) { return [&p] { ipp().resize(halving(p.grey, p.half), kIppiMod_C1, 1); }; },
       [](Pictures& p) { return [&p] { cv::resize(p.grey, p.half, p.half.size(), 0, 0, cv::INTER_NEAREST); }; });
  pair("ResizeNN C3",
       [](Pictures& p) { return [&p] { ipp().resize(halving(p.rgb, p.halfRgb), kIppiMod_C3, 1); }; },
       [](Pictures& p) { return [&p] { cv::resize(p.rgb, p.halfRgb, p.halfRgb.size(), 0, 0, cv::INTER_NEAREST); }; });
  pair("~ResizeNN YUY2",
       [](Pictures& p) { return [&p] { ipp().resize(halving(p.yuy2, p.halfYuy2), kIppiMod_YUV422, 1); }; },
       [](Pictures& p) { return [&p] { cv::resize(p.yuy2, p.halfYuy2, p.halfYuy2.size(), 0, 0, cv::INTER_NEAREST); }; });
  pair("~Yuv422ToPlanar",
       [](Pictures& p) {
         return [&p] {
           Wtk_IppImageBlock b = blockOf(p.yuy2);
           b.srcRoi = {0, 0, p.size.w, p.size.h};
           // Luma goes to the full-width plane and chroma to the two half-width ones. Those have
           // equal dimensions, so one step serves both.
           b.planes[0] = p.out.data, b.planes[1] = p.u.data, b.planes[2] = p.v.data;
           b.planeSteps[0] = static_cast<int>(p.out.step), b.planeSteps[1] = b.planeSteps[2] = static_cast<int>(p.u.step);
           ipp().yuv422ToPlanar(b);
         };
       },
       [](Pictures& p) {
         return [&p] {
           cv::Mat parts[2] = {p.out, p.s16a.reshape(2)};
           (void)parts;
           // Seen as two channels, YUY2 has luma in the first and alternating U and V in the
           // second. OpenCV's side therefore separates luma from chroma but leaves U and V
           // interleaved.
           cv::extractChannel(p.yuy2, p.out, 0);
           cv::extractChannel(p.yuy2, p.out2, 1);
         };
       });
  pair("~GradientColorToGray",
       [](Pictures& p) { return [&p] { ipp().gradientColorToGray(blockOf(p.rgb, &p.out)); }; },
       [](Pictures& p) {
         return [&p] {
           cv::Mat dx, dy;
           // OpenCV's side starts from the grey picture, whereas ours reads the colour one. The
           // gradients are 16-bit and magnitude needs floats, so the two conversions are part of
           // its time.
           cv::spatialGradient(p.grey, p.s16a, p.s16b);
           cv::magnitude(cv::Mat_<float>(p.s16a), cv::Mat_<float>(p.s16b), dx);
           (void)dy;
         };
       });
  pair("FilterBox",
       [](Pictures& p) { return [&p] { ipp().filterBox(blockOf(p.grey2)); }; },
       [](Pictures& p) {
         return [&p] {
           // Leaves out a frame of one pixel, so each 3x3 window lies within the picture: OpenCV
           // reads real neighbours outside a sub-matrix. Source and destination are the same, so
           // each run blurs the previous result again.
           cv::Mat inner = p.grey2(cv::Rect(1, 1, p.size.w - 2, p.size.h - 2));
           cv::blur(inner, inner, {3, 3});
         };
       });
  // The slots are used differently here: the second picture travels as dst, and the result goes to
  // aux.
  pair("AbsDiff",
       [](Pictures& p) { return [&p] { ipp().absDiff(blockOf(p.grey, &p.grey2, &p.out)); }; },
       [](Pictures& p) { return [&p] { cv::absdiff(p.grey, p.grey2, p.out); }; });
  pair("Canny",
       [](Pictures& p) {
         return [&p] {
           Wtk_IppImageBlock b = blockOf(p.grey, &p.out);
           // The same two thresholds as in OpenCV's call, which uses a 3x3 aperture and the plain
           // sum of absolute gradients.
           b.param1 = 16, b.param2 = 64;
           ipp().canny(b);
         };
       },
       [](Pictures& p) { return [&p] { cv::Canny(p.grey, p.out, 16, 64, 3, false); }; });
  pair("MeanStdDev",
       [](Pictures& p) {
         return [&p] {
           double m, d;
           ipp().meanStdDev(blockOf(p.grey), m, d);
           benchmark::DoNotOptimize(m);
         };
       },
       [](Pictures& p) {
         return [&p] {
           cv::Scalar m, d;
           cv::meanStdDev(p.grey, m, d);
           benchmark::DoNotOptimize(m);
         };
       });
  // Captured by value below: copying a matrix header shares its counted data, so the element stays
  // alive after this function returns.
  const cv::Mat box3 = cv::getStructuringElement(cv::MORPH_RECT, {3, 3});
  pair("Erode3x3",
       [](Pictures& p) { return [&p] { ipp().erode(blockOf(p.out2)); }; },
       [box3](Pictures& p) {
         return [&p, box3] {
           cv::Mat inner = p.out2(cv::Rect(1, 1, p.size.w - 2, p.size.h - 2));
           cv::erode(inner, inner, box3);
         };
       });
  pair("Dilate3x3",
       [](Pictures& p) { return [&p] { ipp().dilate(blockOf(p.out2)); }; },
       [box3](Pictures& p) {
         return [&p, box3] {
           cv::Mat inner = p.out2(cv::Rect(1, 1, p.size.w - 2, p.size.h - 2));
           cv::dilate(inner, inner, box3);
         };
       });
  pair("MacroClose",
       [](Pictures& p) { return [&p] { ipp().macroClose(blockOf(p.out2)); }; },
       [box3](Pictures& p) {
         return [&p, box3] {
           // Closing is a dilation followed by an erosion. Two 3x3 passes reach two pixels, hence
           // a frame of 2 rather than 1.
           cv::Mat inner = p.out2(cv::Rect(2, 2, p.size.w - 4, p.size.h - 4));
           cv::morphologyEx(inner, inner, cv::MORPH_CLOSE, box3);
         };
       });
  pair("SetC3Masked",
       [](Pictures& p) {
         return [&p] {
           // The picture is both source and destination, and the mask goes in the aux slot.
           Wtk_IppImageBlock b = blockOf(p.rgbOut, &p.rgbOut, &p.mask);
           b.value[0] = 1, b.value[1] = 2, b.value[2] = 3;
           ipp().set(b, kIppiMod_C3MR);
         };
       },
       [](Pictures& p) { return [&p] { p.rgbOut.setTo(cv::Scalar(1, 2, 3), p.mask); }; });
  pair("~SetLumaMasked",
       [](Pictures& p) {
         return [&p] {
           Wtk_IppImageBlock b = blockOf(p.yuy2Out, &p.yuy2Out, &p.mask);
           b.value[0] = 235;
           ipp().set(b, kIppiMod_LumaMR);
         };
       },
       [](Pictures& p) { return [&p] { p.yuy2Out.setTo(cv::Scalar(235, 128), p.mask); }; });
  pair("AddC1Sat",
       [](Pictures& p) { return [&p] { ipp().add(blockOf(p.grey, &p.out), kIppiMod_C1Sfs); }; },
       [](Pictures& p) { return [&p] { cv::add(p.out, p.grey, p.out); }; });
  // The out picture is both operand and result; OpenCV's side computes out minus grey, so the
  // order of the arguments matters.
  pair("SubC1Sat",
       [](Pictures& p) { return [&p] { ipp().sub(blockOf(p.grey, &p.out), kIppiMod_C1Sfs); }; },
       [](Pictures& p) { return [&p] { cv::subtract(p.out, p.grey, p.out); }; });
  pair("CopyC1",
       [](Pictures& p) { return [&p] { ipp().copy(blockOf(p.grey, &p.out), kIppiMod_C1); }; },
       [](Pictures& p) { return [&p] { p.grey.copyTo(p.out); }; });
  pair("AddWeighted",
       [](Pictures& p) {
         return [&p] {
           // The float picture is the running average and goes in as destination. With weight
           // 0.05, an average of 100 and a pixel of 200 give 0.95 * 100 + 0.05 * 200 = 105.
           Wtk_IppImageBlock b = blockOf(p.grey, &p.floats);
           b.param1 = 0.05f;
           ipp().addWeighted(b, false);
         };
       },
       [](Pictures& p) { return [&p] { cv::accumulateWeighted(p.grey, p.floats, 0.05); }; });
  pair("~AddSquareWeighted",
       [](Pictures& p) {
         return [&p] {
           Wtk_IppImageBlock b = blockOf(p.grey, &p.floats);
           b.param1 = 0.05f;
           ipp().addSquareWeighted(b, false);
         };
       },
       [](Pictures& p) {
         return [&p] {
           // OpenCV needs two steps, squaring and then blending. The buffer is kept between runs,
           // and create() does nothing while size and type still match. It must be cleared each
           // time because accumulateSquare adds: a pixel of 10 would leave 100 after one run and
           // 200 after the next.
           static thread_local cv::Mat square;
           square.create(p.grey.size(), CV_32F);
           square.setTo(0);
           cv::accumulateSquare(p.grey, square);
           cv::accumulateWeighted(square, p.floats, 0.05);
         };
       });
  pair("~DirectionalGrad",
       [](Pictures& p) { return [&p] { ipp().macroDirectionalGrad(blockOf(p.grey, &p.s16a, &p.s16b)); }; },
       [](Pictures& p) {
         return [&p] {
           // The vertical derivative goes to the first output and the horizontal one to the
           // second.
           cv::Sobel(p.grey, p.s16a, CV_16S, 0, 1, 3);
           cv::Sobel(p.grey, p.s16b, CV_16S, 1, 0, 3);
         };
       });
  pair("FloodFill4",
       [](Pictures& p) {
         return [&p] {
           Wtk_IppImageBlock b = blockOf(p.binary);
           // Alternates between 200 and 100, so each run has a colour to change. A fixed value
           // would already be in place from the second run on. The area stays uniform either way,
           // so both sides can take turns on the same picture.
           b.value[0] = p.binary.data[0] == 200 ? 100 : 200;
           IppConnectedComp comp;
           ipp().floodFill(b, comp);
         };
       },
       [](Pictures& p) {
         return [&p] { cv::floodFill(p.binary, {0, 0}, cv::Scalar(p.binary.data[0] == 200 ? 100 : 200), nullptr, 0, 0, 4); };
       },
       0.5);
}

// Foreground models: ours (learning on every picture) beside MOG2.
void registerModels() {
  for (Size s : kSizes) {
    const std::string row = "~ForegroundGaussian " + s.name();
    benchmark::RegisterBenchmark((row + " ours").c_str(), [s, row](benchmark::State& st) {
      Pictures& p = pictures(s);
      // Each call of the benchmark starts a new model from the first picture, outside the timing;
      // the timed runs then feed it the second one.
      Wtk_IppBkgndModelImpl model;
      Wtk_IppBkgndParams params;
      params.kind = kBkgndGaussianModel;
      params.image = p.grey.data, params.step = static_cast<int>(p.grey.step), params.width = s.w, params.height = s.h;
      model.init(params);
      timed(st, row, false, double(s.w) * s.h, [&] { model.foreground(blockOf(p.grey2, &p.out)); });
    });
    benchmark::RegisterBenchmark((row + " opencv").c_str(), [s, row](benchmark::State& st) {
      Pictures& p = pictures(s);
      // A history of 100 pictures, a variance threshold of 16 and no shadow detection. The untimed
      // apply on the first picture gives it the same start as our model.
      cv::Ptr<cv::BackgroundSubtractorMOG2> mog = cv::createBackgroundSubtractorMOG2(100, 16, false);
      mog->setNMixtures(3);
      mog->apply(p.grey, p.out);
      timed(st, row, true, double(s.w) * s.h, [&] { mog->apply(p.grey2, p.out); });
    });
  }
}

// The remap of a dewarped view: ours through a plan made once per build,
// OpenCV's from the same float tables (and from tables converted once to
// its fixed-point form, the closest thing to a plan).
void registerRemap() {
  for (Size s : kSizes)
    for (int mode : {1, 2, 4}) {
      // Indexed by the mode number, so the unused values 0 and 3 need placeholders.
      const char* names[] = {"", "Nearest", "Linear", "", "Cubic"};
      const std::string row = std::string("Remap") + names[mode] + " " + s.name();
      // Shared because the closures for ours and OpenCV run after this loop has ended. Both use
      // the one dewarper, so OpenCV samples at the positions of the very view that ours draws.
      // Setup and configuration happen here, outside any timing.
      auto dewarper = std::shared_ptr<VideoUndistorter>(createVideoUndistorter());
      dewarper->setup(s.w, s.h, s.w, s.h);
      auto view = newDX_PanoViewRec();
      view->PanoView = "bench";
      auto sub = newPano_SubViewRec();
      sub->Algorithm = "Gnomonical";
      sub->w = sub->h = 100000;
      sub->cx = sub->cy = 50000;
      sub->rw = 45000;
      sub->Param3 = 0.9;
      sub->Param4 = 1.2;
      view->SubView.append(std::move(sub));
      dewarper->configure(*view);
      dewarper->setInterpolation(mode);
      benchmark::RegisterBenchmark((row + " ours").c_str(), [s, row, dewarper](benchmark::State& st) {
        Pictures& p = pictures(s);
        timed(st, row, false, double(s.w) * s.h,
              [&] { dewarper->remap(p.rgb.data, static_cast<int>(p.rgb.step), p.rgbOut.data, static_cast<int>(p.rgbOut.step)); });
      });
      // Translates the mode to OpenCV's constant: 1 is nearest, 2 linear and the remaining 4
      // cubic.
      const int cvMode = mode == 1 ? cv::INTER_NEAREST : mode == 2 ? cv::INTER_LINEAR : cv::INTER_CUBIC;
      benchmark::RegisterBenchmark((row + " opencv").c_str(), [s, row, dewarper, cvMode](benchmark::State& st) {
        Pictures& p = pictures(s);
        // Wraps the dewarper's tables without copying, as tightly packed rows of s.w floats. The
        // cast is needed because the constructor takes a writable pointer; remap only reads the
        // tables.
        const cv::Mat xs(s.h, s.w, CV_32F, const_cast<float*>(dewarper->xMap()));
        const cv::Mat ys(s.h, s.w, CV_32F, const_cast<float*>(dewarper->yMap()));
        timed(st, row, true, double(s.w) * s.h, [&] {
          // With the transparent border, OpenCV leaves pixels whose source lies outside the
          // picture untouched, so an earlier result would show through. The clearing counts as
          // part of its time.
          p.rgbOut.setTo(0);
          cv::remap(p.rgb, p.rgbOut, xs, ys, cvMode, cv::BORDER_TRANSPARENT);
        });
      });
      if (mode == 2) {
        const std::string fixedRow = "RemapLinear(fixed maps) " + s.name();
        benchmark::RegisterBenchmark((fixedRow + " opencv").c_str(), [s, fixedRow, dewarper](benchmark::State& st) {
          Pictures& p = pictures(s);
          const cv::Mat xs(s.h, s.w, CV_32F, const_cast<float*>(dewarper->xMap()));
          const cv::Mat ys(s.h, s.w, CV_32F, const_cast<float*>(dewarper->yMap()));
          cv::Mat m1, m2;
          // Converted once before the timing: whole pixel positions go to the first table and
          // interpolation indices to the second.
          cv::convertMaps(xs, ys, m1, m2, CV_16SC2);
          timed(st, fixedRow, true, double(s.w) * s.h, [&] {
            p.rgbOut.setTo(0);
            cv::remap(p.rgb, p.rgbOut, m1, m2, cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
          });
          // This row has no run of ours, so it borrows the rate of the linear row, which is
          // registered earlier and has normally run by now. If a filter left that one out, the
          // rate is 0 and the table shows no ratio.
          rates()[fixedRow].first = rates()["RemapLinear " + s.name()].first;
        });
      }
    }
}

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  // Registration must come before the run, which sees only the benchmarks known by then. No
  // pictures are made yet, but the dewarpers are already configured here.
  registerKernels();
  registerModels();
  registerRemap();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n%-34s %12s %12s %8s\n", "kernel", "ours Mpx/s", "OpenCV", "ratio");
  for (const auto& [name, r] : rates()) {
    // A filter can leave one side of a row unmeasured at 0; such a row prints "-" instead of
    // dividing by zero.
    if (r.second > 0 && r.first > 0)
      std::printf("%-34s %12.1f %12.1f %8.2f\n", name.c_str(), r.first, r.second, r.first / r.second);
    else
      std::printf("%-34s %12.1f %12.1f %8s\n", name.c_str(), r.first, r.second, "-");
  }
  benchmark::Shutdown();
  return 0;
}
