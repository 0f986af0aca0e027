// The facade's kernels beside OpenCV's same operations on random pictures
// with padded rows: integer results must be equal, float results within
// 1e-4 relative. Where the facade's primitive has a convention of its own
// (region kernels reading the picture around the region, a closing that
// leaves its border), only the pixels where the two are meant to agree are
// compared.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "cvcore/geometry/IppConnectedComp.h"
#include "cvcore/imaging/Wtk_IppFunctions.h"

namespace ks {
namespace {

// Fills buffers from a generator with a fixed seed per test, so a failing picture comes back on
// every run. A Picture's bytes reach the facade as raw pointers and steps through blockOf, while
// its Mat views the same memory, so what a kernel writes is visible to OpenCV without copying.
// Several kernels overwrite their input. Those tests therefore clone the picture or compute
// OpenCV's answer before the facade runs.
Wtk_IppFunctions& facade() { return Wtk_IppFunctions::instance(); }

struct Size {
  int w, h;
};
// 5x3 is the tight case: without a one-pixel border only 3x1 pixels are left to compare.
constexpr Size kSizes[] = {{37, 23}, {64, 48}, {5, 3}, {131, 77}};

// A random 8-bit picture in a padded buffer, viewed as a cv::Mat too.
struct Picture {
  std::vector<std::uint8_t> bytes;
  cv::Mat mat;
  Picture(Size s, int channels, std::mt19937& rng, int levels = 256) {
    // Seven bytes of padding make the step differ from the row's length (a 64-pixel grey row has
    // step 71), so a kernel that took one for the other would drift from row to row.
    const int step = s.w * channels + 7;
    bytes.resize(static_cast<std::size_t>(step) * s.h);
    // Spreads `levels` values evenly over the byte range: 256 gives 0 to 255, 2 gives only 0 and
    // 128. The padding is filled with noise as well.
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng() % levels * (256 / levels));
    // The Mat owns nothing, so `bytes` must not be reallocated while it is in use.
    mat = cv::Mat(s.h, s.w, CV_8UC(channels), bytes.data(), static_cast<std::size_t>(step));
  }
};

// Width and height come from `src` alone; a destination of another size has to be described
// through the block's regions. Without `dst` the block's destination fields keep their defaults,
// as the in-place kernels are called here.
Wtk_IppImageBlock blockOf(Picture& src, Picture* dst = nullptr) {
  Wtk_IppImageBlock b;
  b.src = src.bytes.data();
  b.srcStep = static_cast<int>(src.mat.step);
  b.width = src.mat.cols;
  b.height = src.mat.rows;
  if (dst) b.dst = dst->bytes.data(), b.dstStep = static_cast<int>(dst->mat.step);
  return b;
}

// Sizes are compared first because cv::norm raises an error on matrices of different sizes. A zero
// maximum difference means that every element is equal.
bool same(const cv::Mat& a, const cv::Mat& b) { return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0; }

cv::Rect inner(const cv::Mat& m, int n) { return {n, n, m.cols - 2 * n, m.rows - 2 * n}; }

TEST(OpenCvAgreement, NearestResizePicksOpenCvsPixels) {
  std::mt19937 rng(1);
  for (Size s : kSizes)
    for (Size d : {Size{17, 11}, Size{80, 50}, Size{s.w, s.h}, Size{1, 1}})
      for (int channels : {1, 3}) {
        // The destination starts as noise too, so a pixel the resize failed to write would show up
        // as a difference.
        Picture src(s, channels, rng), dst(d, channels, rng);
        Wtk_IppImageBlock b = blockOf(src, &dst);
        b.srcWidth = s.w, b.srcHeight = s.h, b.srcRoi = {0, 0, s.w, s.h}, b.dstRoi = {0, 0, d.w, d.h};
        ASSERT_TRUE(facade().resize(b, channels == 1 ? kIppiMod_C1 : kIppiMod_C3, 1));
        cv::Mat expected;
        cv::resize(src.mat, expected, {d.w, d.h}, 0, 0, cv::INTER_NEAREST);
        EXPECT_TRUE(same(dst.mat, expected)) << s.w << "x" << s.h << " -> " << d.w << "x" << d.h << " c" << channels;
      }
}

TEST(OpenCvAgreement, Yuy2NearestResizeScalesLumaAsOpenCvScalesAPlane) {
  std::mt19937 rng(2);
  for (Size s : {Size{38, 23}, Size{64, 48}})
    for (Size d : {Size{18, 11}, Size{80, 50}}) {
      // YUY2 takes two bytes a pixel, so the buffers are one-channel pictures of double width.
      // blockOf then reports 76 columns for a 38-pixel picture, and the real widths go in through
      // srcWidth and the regions. The widths are even because two neighbouring pixels share one
      // chroma pair.
      Picture src({s.w * 2, s.h}, 1, rng), dst({d.w * 2, d.h}, 1, rng);
      Wtk_IppImageBlock b = blockOf(src, &dst);
      b.srcWidth = s.w, b.srcHeight = s.h, b.srcRoi = {0, 0, s.w, s.h}, b.dstRoi = {0, 0, d.w, d.h};
      ASSERT_TRUE(facade().resize(b, kIppiMod_YUV422, 1));
      cv::Mat luma, expected, got;
      // Seen as two channels, channel 0 is luma and channel 1 alternates U and V. Only luma is
      // compared.
      cv::extractChannel(src.mat.reshape(2), luma, 0);
      cv::resize(luma, expected, {d.w, d.h}, 0, 0, cv::INTER_NEAREST);
      cv::extractChannel(dst.mat.reshape(2), got, 0);
      EXPECT_TRUE(same(got, expected)) << s.w << " -> " << d.w;
    }
}

TEST(OpenCvAgreement, PixelArithmeticAndStatistics) {
  std::mt19937 rng(3);
  for (Size s : kSizes) {
    Picture a(s, 1, rng), b(s, 1, rng), out(s, 1, rng);
    Wtk_IppImageBlock blk = blockOf(a, &b);
    // absDiff writes to the aux plane, so `b` still holds its random picture for OpenCV and for
    // the addition below.
    blk.aux = out.bytes.data(), blk.auxStep = static_cast<int>(out.mat.step);
    ASSERT_TRUE(facade().absDiff(blk));
    cv::Mat expected;
    cv::absdiff(a.mat, b.mat, expected);
    EXPECT_TRUE(same(out.mat, expected));

    // The addition overwrites `b`, so its old values are kept for OpenCV.
    const cv::Mat before = b.mat.clone();
    ASSERT_TRUE(facade().add(blk, kIppiMod_C1Sfs));
    cv::add(before, a.mat, expected);
    EXPECT_TRUE(same(b.mat, expected));
    // Subtracting does not undo a saturated sum: 200 + 100 is held at 255, and 255 - 100 gives
    // 155, not 200. The expected value must therefore start from the sum, not from `before`.
    const cv::Mat sum = b.mat.clone();
    ASSERT_TRUE(facade().sub(blk, kIppiMod_C1Sfs));
    cv::subtract(sum, a.mat, expected);
    EXPECT_TRUE(same(b.mat, expected));

    double mean = 0, deviation = 0;
    ASSERT_TRUE(facade().meanStdDev(blockOf(a), mean, deviation));
    cv::Scalar m, sd;
    cv::meanStdDev(a.mat, m, sd);
    EXPECT_NEAR(mean, m[0], 1e-4 * std::abs(m[0]));
    // OpenCV divides the variance by N. Dividing by N - 1 would raise the deviation of the
    // 15-pixel picture by about 3.5 percent, far outside this tolerance.
    EXPECT_NEAR(deviation, sd[0], 1e-4 * std::abs(sd[0]));
  }
}

TEST(OpenCvAgreement, FloatAccumulations) {
  std::mt19937 rng(4);
  for (Size s : kSizes)
    for (float alpha : {0.05f, 0.5f}) {
      Picture src(s, 1, rng), mask(s, 1, rng, 2);
      std::vector<float> acc(static_cast<std::size_t>(s.w) * s.h);
      for (float& f : acc) f = static_cast<float>(rng() % 25500) / 100.f;
      cv::Mat accMat(s.h, s.w, CV_32F, acc.data());
      // The accumulator is not reset between passes: the masked pass continues from the unmasked
      // results, and `expected` is cloned anew before each kernel.
      for (bool masked : {false, true}) {
        cv::Mat expected = accMat.clone();
        Wtk_IppImageBlock b = blockOf(src);
        // The float plane has no padding, and its step is in bytes, hence four per pixel. With
        // alpha 0.05, an accumulator of 100 and a pixel of 200 become 105.
        b.dst = reinterpret_cast<std::uint8_t*>(acc.data()), b.dstStep = s.w * 4, b.param1 = alpha;
        b.aux = mask.bytes.data(), b.auxStep = static_cast<int>(mask.mat.step);
        ASSERT_TRUE(facade().addWeighted(b, masked));
        if (masked)
          cv::accumulateWeighted(src.mat, expected, alpha, mask.mat);
        else
          cv::accumulateWeighted(src.mat, expected, alpha);
        // The largest difference is divided by the largest expected value, not taken pixel by
        // pixel: with a maximum of 200, any pixel may be off by 0.02.
        EXPECT_LE(cv::norm(accMat, expected, cv::NORM_INF | cv::NORM_RELATIVE), 1e-4);

        expected = accMat.clone();
        ASSERT_TRUE(facade().addSquare(b, masked ? kIppiMod_8u32fMR : kIppiMod_8u32fC1));
        if (masked)
          cv::accumulateSquare(src.mat, expected, mask.mat);
        else
          cv::accumulateSquare(src.mat, expected);
        EXPECT_LE(cv::norm(accMat, expected, cv::NORM_INF | cv::NORM_RELATIVE), 1e-4);
      }
    }
}

TEST(OpenCvAgreement, RegionFiltersMatchOnTheInnerRegion) {
  std::mt19937 rng(5);
  const cv::Mat box3 = cv::getStructuringElement(cv::MORPH_RECT, {3, 3});
  for (Size s : kSizes) {
    Picture img(s, 1, rng);
    const cv::Mat original = img.mat.clone();
    cv::Mat expected;

    ASSERT_TRUE(facade().filterBox(blockOf(img)));
    cv::blur(original, expected, {3, 3});
    // OpenCV invents pixels beyond the picture's edge for its border results, so the outermost
    // ring is left out.
    EXPECT_TRUE(same(img.mat(inner(img.mat, 1)), expected(inner(img.mat, 1)))) << "box " << s.w;
    EXPECT_TRUE(same(img.mat.row(0), original.row(0)));

    // Size and type already match, so copyTo writes into the existing buffer and `img.bytes` stays
    // the memory behind the Mat.
    original.copyTo(img.mat);
    ASSERT_TRUE(facade().erode(blockOf(img)));
    cv::erode(original, expected, box3);
    EXPECT_TRUE(same(img.mat(inner(img.mat, 1)), expected(inner(img.mat, 1)))) << "erode " << s.w;

    original.copyTo(img.mat);
    ASSERT_TRUE(facade().dilate(blockOf(img)));
    cv::dilate(original, expected, box3);
    EXPECT_TRUE(same(img.mat(inner(img.mat, 1)), expected(inner(img.mat, 1)))) << "dilate " << s.w;

    // A closing whose border stays: equal wherever the erosion reads only
    // dilated pixels, three pixels in from the edge.
    if (s.w >= 7 && s.h >= 7) {
      // Cutting three pixels from each side leaves a single pixel of a 7x7 picture; the 5x3
      // picture would give a negative width.
      original.copyTo(img.mat);
      ASSERT_TRUE(facade().macroClose(blockOf(img)));
      cv::morphologyEx(original, expected, cv::MORPH_CLOSE, box3);
      EXPECT_TRUE(same(img.mat(inner(img.mat, 3)), expected(inner(img.mat, 3)))) << "close " << s.w;
      EXPECT_TRUE(same(img.mat.row(1), original.row(1)));
    }
  }
}

TEST(OpenCvAgreement, CannyOfStripesMatchesOpenCvsCannyOfThePicture) {
  // Stripes have gradients along one axis only, where the two derivative
  // sign conventions cannot choose different neighbours to suppress.
  std::mt19937 rng(6);
  for (bool vertical : {true, false})
    for (Size s : {Size{64, 48}, Size{131, 77}}) {
      Picture img(s, 1, rng), edges(s, 1, rng);
      // Copies row 0 downwards or column 0 across. The line being read is only ever assigned to
      // itself, so it stays intact while the rest is overwritten.
      for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) img.mat.at<std::uint8_t>(y, x) = img.mat.at<std::uint8_t>(vertical ? 0 : y, vertical ? x : 0);
      Wtk_IppImageBlock b = blockOf(img, &edges);
      b.param1 = 16, b.param2 = 64;
      ASSERT_TRUE(facade().canny(b));
      cv::Mat expected;
      // The last argument selects |gx| + |gy| as the gradient's magnitude. With one of the two
      // zero on stripes, that equals the Euclidean length.
      cv::Canny(img.mat, expected, 16, 64, 3, false);
      EXPECT_TRUE(same(edges.mat(inner(img.mat, 3)), expected(inner(img.mat, 3)))) << (vertical ? "columns" : "rows");
    }
}

TEST(OpenCvAgreement, FloodFillLabellingFindsOpenCvsConnectedComponents) {
  std::mt19937 rng(7);
  for (Size s : kSizes) {
    Picture img(s, 1, rng, 2);  // 0 and 128
    cv::Mat binary = img.mat > 0, labels, stats, centroids;
    // Must run before the fills, which change the picture. The 4 makes pixels that touch only at a
    // corner separate components; label 0 is the background, so the loop below starts at 1.
    const int count = cv::connectedComponentsWithStats(binary, labels, stats, centroids, 4);
    // The two sides may find components in a different order, so they are compared as unordered
    // collections that still count duplicates.
    std::multiset<std::tuple<int, int, int, int, int>> expected;
    for (int i = 1; i < count; ++i)
      expected.emplace(stats.at<int>(i, cv::CC_STAT_AREA), stats.at<int>(i, cv::CC_STAT_LEFT),
                       stats.at<int>(i, cv::CC_STAT_TOP), stats.at<int>(i, cv::CC_STAT_WIDTH),
                       stats.at<int>(i, cv::CC_STAT_HEIGHT));
    // The background unit's scan: every pixel still at 128 seeds a fill with 1.
    std::multiset<std::tuple<int, int, int, int, int>> found;
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) {
        // A filled component now holds 1, so its remaining pixels are skipped and it is recorded
        // once.
        if (img.mat.at<std::uint8_t>(y, x) != 128) continue;
        Wtk_IppImageBlock b = blockOf(img);
        // The region's corner carries the seed point here.
        b.srcRoi.x = x, b.srcRoi.y = y;
        b.value[0] = 1;
        IppConnectedComp comp;
        ASSERT_TRUE(facade().floodFill(b, comp));
        found.emplace(static_cast<int>(comp.area), comp.x, comp.y, comp.width, comp.height);
      }
    EXPECT_EQ(found, expected) << s.w << "x" << s.h;
  }
}

}  // namespace
}  // namespace ks
