// The vectorised kernels of the live vision path against plain per-pixel
// forms of their rules, on random pictures of awkward widths and padded
// rows: the results must be identical to the byte, and nothing outside the
// region may change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/imaging/Arith.h"
#include "platform/imaging/Foreground.h"
#include "platform/imaging/Geometric.h"

namespace ks::ipp {
namespace {

using Bytes = std::vector<Ipp8u>;

Bytes randomBytes(std::size_t n, std::mt19937& rng) {
  Bytes b(n);
  for (auto& v : b) v = static_cast<Ipp8u>(rng());
  return b;
}

// The Gaussian-mixture rule one pixel at a time, as its definition reads.
class PerPixelGaussians {
 public:
  PerPixelGaussians(const Bytes& first, int width, int height, const IppFGGaussianModel& model)
      : model_(model), width_(width), height_(height) {
    mixtures_.assign(first.size() * model.numGauss, {0.f, 0.f, kInitialVariance});
    for (std::size_t i = 0; i < first.size(); ++i)
      mixtures_[i * model.numGauss] = {1.f, float(first[i]), kInitialVariance};
  }

  // Weight, mean and variance of pixel i's Gaussian of rank j.
  std::vector<float> gaussian(int i, int j) const {
    const Gaussian& g = mixtures_[static_cast<std::size_t>(i) * model_.numGauss + j];
    return {g.weight, g.mean, g.variance};
  }

  void learn(const Bytes& picture, Bytes& mask, Bytes& ref) {
    const int k = model_.numGauss;
    pictures_ = std::min(pictures_ + 1, model_.winSize);
    const float alpha = 1.f / static_cast<float>(pictures_);
    for (int i = 0; i < width_ * height_; ++i) {
      Gaussian* g = &mixtures_[static_cast<std::size_t>(i) * k];
      const float v = picture[i];
      int matched = -1;
      for (int j = 0; j < k && matched < 0; ++j) {
        const float d = v - g[j].mean;
        if (g[j].weight > 0 && d * d < 2.5f * 2.5f * g[j].variance) matched = j;
      }
      bool background = false;
      if (matched >= 0) {
        float cumulative = 0;
        for (int j = 0; j <= matched; ++j) {
          if (j == matched) background = true;
          cumulative += g[j].weight;
          if (cumulative >= model_.priorBack) break;
        }
      }
      mask[i] = background ? 0 : 255;
      for (int j = 0; j < k; ++j) g[j].weight *= 1.f - alpha;
      if (matched >= 0) {
        Gaussian& h = g[matched];
        h.weight += alpha;
        const float rho = std::min(1.f, alpha / h.weight);
        const float d = v - h.mean;
        h.mean += rho * d;
        h.variance = std::max(16.f, h.variance + rho * (d * d - h.variance));
      } else {
        g[k - 1] = {alpha, v, kInitialVariance};
      }
      float total = 0;
      for (int j = 0; j < k; ++j) total += g[j].weight;
      for (int j = 0; j < k; ++j) g[j].weight /= total;
      std::stable_sort(g, g + k, [](const Gaussian& a, const Gaussian& b) {
        return a.weight * a.weight / (a.variance + 1e-6f) > b.weight * b.weight / (b.variance + 1e-6f);
      });
      const float e = g[0].mean;
      ref[i] = static_cast<Ipp8u>(std::clamp(static_cast<int>(e < 0 ? e - 0.5f : e + 0.5f), 0, 255));
    }
  }

 private:
  static constexpr float kInitialVariance = 225.f;
  struct Gaussian {
    float weight, mean, variance;
  };
  IppFGGaussianModel model_;
  int width_, height_;
  int pictures_ = 1;
  std::vector<Gaussian> mixtures_;
};

// The same from the kernel's blocks of pixels (see IppFGGaussianState).
std::vector<float> kernelGaussian(const IppFGGaussianState& s, int x, int y, int j) {
  constexpr int lanes = IppFGGaussianState::kLanes;
  const std::size_t block = static_cast<std::size_t>(y) * s.blocksPerRow + x / lanes;
  const float* g = &s.mixtures[(block * s.model.numGauss + j) * 3 * lanes + x % lanes];
  return {g[0], g[lanes], g[2 * lanes]};
}

// A scene whose pixels mostly wobble about a value of their own, sometimes
// jump (an object passing), and now and then all change at once, so that
// every branch of the rule is taken: matches of each rank, replacements,
// Gaussians of equal rank and weights on both sides of the prior.
struct Scene {
  std::mt19937 rng;
  Bytes base;
  explicit Scene(std::size_t n, unsigned seed) : rng(seed), base(randomBytes(n, rng)) {}
  Bytes next(int picture) {
    Bytes p(base.size());
    const bool cut = picture % 17 == 16;
    for (std::size_t i = 0; i < p.size(); ++i) {
      const unsigned r = rng() % 100;
      if (cut || r < 15)
        p[i] = static_cast<Ipp8u>(rng());
      else if (r < 25)
        p[i] = static_cast<Ipp8u>(base[i] ^ 0x80);
      else
        p[i] = static_cast<Ipp8u>(std::clamp(int(base[i]) + int(rng() % 9) - 4, 0, 255));
    }
    return p;
  }
};

TEST(VisionKernels, GaussianModelGivesThePerPixelRulesMasksAndEstimates) {
  struct Case {
    int width, height, gaussians, window;
    float prior;
  };
  const Case cases[] = {
      {37, 5, 3, 100, 0.5f}, {8, 3, 1, 100, 0.5f}, {1, 4, 2, 10, 0.3f},  {13, 2, 4, 5, 0.9f},
      {24, 3, 5, 1, 0.5f},   {9, 2, 6, 30, 1.0f},  {17, 3, 7, 100, 0.7f}, {40, 2, 8, 20, 2.0f},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + " k" +
                             std::to_string(c.gaussians) + " window " + std::to_string(c.window);
    const std::size_t n = static_cast<std::size_t>(c.width) * c.height;
    Scene scene(n, static_cast<unsigned>(c.width * 31 + c.gaussians));
    IppFGGaussianModel model;
    model.numGauss = c.gaussians;
    model.winSize = c.window;
    model.priorBack = c.prior;
    std::unique_ptr<IppFGGaussianState> state;
    // The kernel's planes have padded rows; the rule's are packed.
    const int step = c.width + 5;
    Bytes first = scene.next(0), padded(static_cast<std::size_t>(step) * c.height, 7);
    for (int y = 0; y < c.height; ++y) std::copy_n(&first[y * c.width], c.width, &padded[y * step]);
    ASSERT_EQ(ippStsNoErr,
              ippiForegroundGaussianInitAlloc_8u_C1R(padded.data(), step, {c.width, c.height}, model, &state));
    PerPixelGaussians rule(first, c.width, c.height, model);
    Bytes wantMask(n), wantRef(n);
    for (int picture = 1; picture <= 120; ++picture) {
      const Bytes p = scene.next(picture);
      for (int y = 0; y < c.height; ++y) std::copy_n(&p[y * c.width], c.width, &padded[y * step]);
      Bytes mask(padded.size(), 7), ref(padded.size(), 7);
      ASSERT_EQ(ippStsNoErr, ippiForegroundGaussian_8u_C1R(padded.data(), step, ref.data(), step, mask.data(), step,
                                                           {c.width, c.height}, *state));
      rule.learn(p, wantMask, wantRef);
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < step; ++x) {
          const std::size_t at = static_cast<std::size_t>(y) * step + x;
          const bool inside = x < c.width;
          ASSERT_EQ(mask[at], inside ? wantMask[y * c.width + x] : 7)
              << name << " picture " << picture << " at " << x << "," << y;
          ASSERT_EQ(ref[at], inside ? wantRef[y * c.width + x] : 7)
              << name << " picture " << picture << " at " << x << "," << y;
        }
      // The learnt state too, to the bit: a weight one rounding off shows
      // in a mask only pictures later.
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
          for (int j = 0; j < c.gaussians; ++j)
            ASSERT_EQ(kernelGaussian(*state, x, y, j), rule.gaussian(y * c.width + x, j))
                << name << " picture " << picture << " at " << x << "," << y << " rank " << j;
    }
  }
}

TEST(VisionKernels, GaussianModelLearnsWithoutAnEstimate) {
  std::mt19937 rng(5);
  const Bytes first = randomBytes(21 * 3, rng);
  std::unique_ptr<IppFGGaussianState> with, without;
  ASSERT_EQ(ippStsNoErr, ippiForegroundGaussianInitAlloc_8u_C1R(first.data(), 21, {21, 3}, {}, &with));
  ASSERT_EQ(ippStsNoErr, ippiForegroundGaussianInitAlloc_8u_C1R(first.data(), 21, {21, 3}, {}, &without));
  for (int i = 0; i < 20; ++i) {
    const Bytes p = randomBytes(first.size(), rng);
    Bytes a(p.size()), b(p.size()), ref(p.size());
    ASSERT_EQ(ippStsNoErr, ippiForegroundGaussian_8u_C1R(p.data(), 21, ref.data(), 21, a.data(), 21, {21, 3}, *with));
    ASSERT_EQ(ippStsNoErr, ippiForegroundGaussian_8u_C1R(p.data(), 21, nullptr, 0, b.data(), 21, {21, 3}, *without));
    ASSERT_EQ(a, b) << "picture " << i;
  }
}

TEST(VisionKernels, MaskedLumaSetChangesOnlyTheLumaOfMaskedPixels) {
  std::mt19937 rng(3);
  for (int width : {1, 15, 16, 17, 40, 100})
    for (int height : {1, 3}) {
      const int step = 2 * width + 6, maskStep = width + 3;
      const Bytes before = randomBytes(static_cast<std::size_t>(step) * height, rng);
      Bytes mask = randomBytes(static_cast<std::size_t>(maskStep) * height, rng);
      for (auto& m : mask) m = m % 3 ? 0 : m;  // about a third set, of any non-zero value
      Bytes got = before;
      ASSERT_EQ(ippStsNoErr, setLumaMasked_8u_C2MR(235, got.data(), step, {width, height}, mask.data(), maskStep));
      Bytes want = before;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          if (mask[y * maskStep + x]) want[y * step + 2 * x] = 235;
      EXPECT_EQ(got, want) << width << "x" << height;
    }
  Bytes pixels(4);
  EXPECT_EQ(ippStsNullPtrErr, setLumaMasked_8u_C2MR(1, pixels.data(), 4, {2, 1}, nullptr, 2));
  EXPECT_EQ(ippStsStepErr, setLumaMasked_8u_C2MR(1, pixels.data(), 3, {2, 1}, pixels.data(), 2));
}

struct ResizeCase {
  int srcW, srcH, dstW, dstH;
  double xf, yf;
  IppiRect roi;
};
// Shrinks spread wider and narrower than a shuffle's window, stretches,
// rows too short for one, and source rectangles away from the corner.
const ResizeCase kResizeCases[] = {
    {704, 4, 352, 2, 0.5, 0.5, {0, 0, 704, 4}},     {64, 3, 18, 3, 0.3, 1, {0, 0, 64, 3}},
    {40, 3, 100, 5, 2.5, 1.7, {0, 0, 40, 3}},       {12, 2, 8, 2, 0.7, 1, {0, 0, 12, 2}},
    {90, 6, 34, 4, 0.4, 0.7, {6, 1, 84, 5}},        {100, 2, 62, 2, 0.62, 1, {0, 0, 100, 2}},
    {30, 2, 200, 2, 6.7, 1, {2, 0, 28, 2}},         {1920, 2, 704, 1, 704.0 / 1920, 0.5, {0, 0, 1920, 2}},
};

// The source index of destination index i, as the nearest resizes define it.
int nearestOf(int i, double factor, int count) {
  return std::min(count - 1, static_cast<int>(std::floor(i * (1.0 / factor))));
}

// Grey bytes come from the nearest pixel; of packed 4:2:2, a luma byte from
// its pixel's nearest and a chroma byte from its pair's nearest pair.
TEST(VisionKernels, NearestResizesTakeEachByteFromItsNearestSource) {
  using Resize = IppStatus (*)(const Ipp8u*, IppiSize, int, IppiRect, Ipp8u*, int, IppiSize, double, double, int);
  struct Layout {
    const char* name;
    int pixel;
    Resize resize;
  };
  const Layout layouts[] = {{"grey", 1, &ippiResize_8u_C1R}, {"YUY2", 2, &ippiResizeYUV422_8u_C2R}};
  std::mt19937 rng(4);
  for (const Layout& l : layouts)
    for (const ResizeCase& c : kResizeCases) {
      auto sourceByte = [&](int i) {
        if (l.pixel == 1) return nearestOf(i, c.xf, c.roi.width);
        if (i % 2 == 0) return 2 * nearestOf(i / 2, c.xf, c.roi.width);
        return 4 * nearestOf(i / 4, c.xf, c.roi.width / 2) + i % 4;
      };
      const int srcStep = l.pixel * c.srcW + 4, dstStep = l.pixel * c.dstW + 6;
      const Bytes src = randomBytes(static_cast<std::size_t>(srcStep) * c.srcH, rng);
      const Bytes before = randomBytes(static_cast<std::size_t>(dstStep) * c.dstH, rng);
      Bytes got = before;
      ASSERT_EQ(ippStsNoErr, l.resize(src.data(), {c.srcW, c.srcH}, srcStep, c.roi, got.data(), dstStep,
                                      {c.dstW, c.dstH}, c.xf, c.yf, IPPI_INTER_NN));
      Bytes want = before;
      for (int y = 0; y < c.dstH; ++y) {
        const std::size_t row = static_cast<std::size_t>(c.roi.y + nearestOf(y, c.yf, c.roi.height));
        const Ipp8u* s = &src[row * srcStep + l.pixel * c.roi.x];
        for (int i = 0; i < l.pixel * c.dstW; ++i) want[static_cast<std::size_t>(y) * dstStep + i] = s[sourceByte(i)];
      }
      EXPECT_EQ(got, want) << l.name << " " << c.srcW << " -> " << c.dstW << " by " << c.xf;
    }
}

}  // namespace
}  // namespace ks::ipp
