// The two background models learn a still scene, find what enters it, and
// differ in what they learn: the Gaussian mixture absorbs a parked object,
// the histogram model learns only where its update mask allows.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "cvcore/bkgnd/Wtk_IppBkgndModelImpl.h"

namespace ks {
namespace {

constexpr int kW = 48, kH = 32;

struct Scene {
  std::vector<std::uint8_t> picture = std::vector<std::uint8_t>(kW * kH);
  std::vector<std::uint8_t> mask = std::vector<std::uint8_t>(kW * kH);
  std::mt19937 rng{9};

  // A textured still background with a little noise, and optionally a bright block.
  void draw(bool block) {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int base = 60 + (x * 7 + y * 3) % 40 + static_cast<int>(rng() % 5) - 2;
        const bool inside = block && x >= 10 && x < 20 && y >= 8 && y < 18;
        picture[y * kW + x] = static_cast<std::uint8_t>(inside ? 220 : base);
      }
  }
  Wtk_IppImageBlock block() {
    Wtk_IppImageBlock b;
    b.src = picture.data(), b.srcStep = kW, b.dst = mask.data(), b.dstStep = kW, b.width = kW, b.height = kH;
    return b;
  }
  int foreground(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += mask[y * kW + x] != 0;
    return n;
  }
};

Wtk_IppBkgndParams paramsFor(std::int32_t kind, Scene& scene) {
  Wtk_IppBkgndParams p;
  p.kind = kind;
  p.image = scene.picture.data(), p.step = kW, p.width = kW, p.height = kH;
  return p;
}

TEST(BkgndModel, DefaultsAreTheDescriptionsValues) {
  const Wtk_IppBkgndParams p;
  EXPECT_EQ(p.h1, 64);
  EXPECT_EQ(p.h2, 32);
  EXPECT_EQ(p.g1, 3);
  EXPECT_EQ(p.g3, 100);
  EXPECT_DOUBLE_EQ(p.c1, 0.25);
  EXPECT_EQ(p.c2, 10);
  EXPECT_EQ(p.c5, 0);
}

TEST(BkgndModel, GaussianMixtureLearnsTheSceneFindsABlockAndAbsorbsItWhenParked) {
  Scene scene;
  scene.draw(false);
  Wtk_IppBkgndModelImpl model;
  ASSERT_EQ(model.init(paramsFor(kBkgndGaussianModel, scene)), 0);
  EXPECT_EQ(model.reference().size(), static_cast<std::size_t>(kW * kH));
  for (int i = 0; i < 30; ++i) {
    scene.draw(false);
    ASSERT_EQ(model.foreground(scene.block()), 0);
  }
  EXPECT_EQ(scene.foreground(0, 0, kW, kH), 0);
  scene.draw(true);
  ASSERT_EQ(model.foreground(scene.block()), 0);
  EXPECT_EQ(scene.foreground(10, 8, 20, 18), 100);
  EXPECT_EQ(scene.foreground(25, 0, kW, kH), 0);
  // Parked for a few windows, the block becomes background.
  for (int i = 0; i < 300; ++i) {
    scene.draw(true);
    model.foreground(scene.block());
  }
  EXPECT_EQ(scene.foreground(10, 8, 20, 18), 0);
  EXPECT_GT(model.reference()[12 * kW + 15], 200);  // the background estimate shows it
  EXPECT_EQ(model.update(scene.block()), 0);         // nothing for this model
}

TEST(BkgndModel, HistogramModelLearnsOnlyWhereTheUpdateMaskAllows) {
  Scene scene;
  scene.draw(false);
  Wtk_IppBkgndModelImpl model;
  ASSERT_EQ(model.init(paramsFor(kBkgndHistogramModel, scene)), 0);
  // A second init is refused until the model is released.
  EXPECT_NE(model.init(paramsFor(kBkgndHistogramModel, scene)), 0);
  scene.draw(false);
  ASSERT_EQ(model.foreground(scene.block()), 0);
  EXPECT_EQ(scene.foreground(0, 0, kW, kH), 0);

  // The block enters; it is learned on the left half only.
  std::vector<std::uint8_t> learn(kW * kH, 0);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < 15; ++x) learn[y * kW + x] = 255;
  for (int i = 0; i < 40; ++i) {
    scene.draw(true);
    Wtk_IppImageBlock b = scene.block();
    b.dst = learn.data();
    ASSERT_EQ(model.update(b), 0);
  }
  scene.draw(true);
  ASSERT_EQ(model.foreground(scene.block()), 0);
  EXPECT_EQ(scene.foreground(10, 8, 15, 18), 0);    // learned
  EXPECT_EQ(scene.foreground(15, 8, 20, 18), 50);   // masked out: still foreground
  model.release();
  EXPECT_EQ(model.init(paramsFor(kBkgndHistogramModel, scene)), 0);
}

TEST(BkgndModel, CallsBeforeInitFail) {
  Scene scene;
  Wtk_IppBkgndModelImpl model;
  EXPECT_NE(model.foreground(scene.block()), 0);
  EXPECT_NE(model.update(scene.block()), 0);
  Wtk_IppBkgndParams bad = paramsFor(kBkgndGaussianModel, scene);
  bad.width = 0;
  EXPECT_NE(model.init(bad), 0);
}

}  // namespace
}  // namespace ks
