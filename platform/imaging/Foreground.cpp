#include "platform/imaging/Foreground.h"

#include <algorithm>
#include <cmath>

#include "platform/imaging/KernelSupport.h"

namespace ks::ipp {

using detail::checkPlanes;
using detail::rowAt;

namespace {

constexpr float kInitialVariance = 15.f * 15.f;
constexpr float kMinVariance = 4.f * 4.f;
constexpr float kMatchDeviations = 2.5f;

inline int binOf(int value, int quant) { return value * quant >> 8; }

bool sameSize(IppiSize a, IppiSize b) { return a.width == b.width && a.height == b.height; }

}  // namespace

IppStatus ippiForegroundHistogramInitAlloc_8u_C1R(const Ipp8u* src, int srcStep, IppiSize roi,
                                                  const IppFGHistogramModel& model,
                                                  std::unique_ptr<IppFGHistogramState>* state) {
  if (!state) return ippStsNullPtrErr;
  if (const IppStatus st = checkPlanes(roi, src, srcStep, 1); st) return st;
  if (model.valueQuant < 2 || model.valueQuant > 256 || model.numFrame < 1 || model.numFrame > 255)
    return ippStsBadArgErr;
  auto s = std::make_unique<IppFGHistogramState>();
  s->model = model;
  s->size = roi;
  const std::size_t pixels = static_cast<std::size_t>(roi.width) * roi.height;
  s->bins.assign(pixels * model.valueQuant, 0);
  s->totals.assign(pixels, static_cast<std::uint16_t>(model.numFrame));
  for (int y = 0; y < roi.height; ++y) {
    const Ipp8u* p = rowAt(src, srcStep, y);
    for (int x = 0; x < roi.width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * roi.width + x;
      s->bins[i * model.valueQuant + binOf(p[x], model.valueQuant)] = static_cast<std::uint8_t>(model.numFrame);
    }
  }
  *state = std::move(s);
  return ippStsNoErr;
}

IppStatus ippiForegroundHistogram_8u_C1R(const Ipp8u* src, int srcStep, Ipp8u* mask, int maskStep, IppiSize roi,
                                         const IppFGHistogramState& state) {
  if (const IppStatus st = checkPlanes(roi, src, srcStep, 1, mask, maskStep, 1); st) return st;
  if (!sameSize(roi, state.size)) return ippStsSizeErr;
  const int quant = state.model.valueQuant;
  const float share = (1.f - state.model.detectionRate) / 2.f;
  for (int y = 0; y < roi.height; ++y) {
    const Ipp8u* p = rowAt(src, srcStep, y);
    Ipp8u* m = rowAt(mask, maskStep, y);
    for (int x = 0; x < roi.width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * roi.width + x;
      const std::uint8_t* h = &state.bins[i * quant];
      const int b = binOf(p[x], quant);
      const int seen = h[b] + (b > 0 ? h[b - 1] : 0) + (b + 1 < quant ? h[b + 1] : 0);
      m[x] = static_cast<float>(seen) < share * static_cast<float>(state.totals[i]) ? 255 : 0;
    }
  }
  return ippStsNoErr;
}

IppStatus ippiForegroundHistogramUpdate_8u_C1R(const Ipp8u* src, int srcStep, const Ipp8u* learn, int learnStep,
                                               Ipp8u* ref, int refStep, IppiSize roi, IppFGHistogramState& state) {
  if (const IppStatus st = checkPlanes(roi, src, srcStep, 1); st) return st;
  if (learn)
    if (const IppStatus st = checkPlanes(roi, learn, learnStep, 1); st) return st;
  if (ref)
    if (const IppStatus st = checkPlanes(roi, ref, refStep, 1); st) return st;
  if (!sameSize(roi, state.size)) return ippStsSizeErr;
  const int quant = state.model.valueQuant;
  const float keep = 1.f - state.model.updBGRef;
  for (int y = 0; y < roi.height; ++y) {
    const Ipp8u* p = rowAt(src, srcStep, y);
    const Ipp8u* l = learn ? rowAt(learn, learnStep, y) : nullptr;
    Ipp8u* r = ref ? rowAt(ref, refStep, y) : nullptr;
    for (int x = 0; x < roi.width; ++x) {
      if (l && !l[x]) continue;
      const std::size_t i = static_cast<std::size_t>(y) * roi.width + x;
      std::uint8_t* h = &state.bins[i * quant];
      const int b = binOf(p[x], quant);
      if (h[b] == 255) {
        // Halving keeps the proportions and lets old values fade.
        int total = 0;
        for (int k = 0; k < quant; ++k) total += (h[k] >>= 1);
        state.totals[i] = static_cast<std::uint16_t>(total);
      }
      ++h[b];
      ++state.totals[i];
      if (r) r[x] = detail::roundSat8(keep * r[x] + state.model.updBGRef * p[x]);
    }
  }
  return ippStsNoErr;
}

IppStatus ippiForegroundGaussianInitAlloc_8u_C1R(const Ipp8u* src, int srcStep, IppiSize roi,
                                                 const IppFGGaussianModel& model,
                                                 std::unique_ptr<IppFGGaussianState>* state) {
  if (!state) return ippStsNullPtrErr;
  if (const IppStatus st = checkPlanes(roi, src, srcStep, 1); st) return st;
  if (model.numGauss < 1 || model.numGauss > 8 || model.winSize < 1 || !(model.priorBack > 0))
    return ippStsBadArgErr;
  auto s = std::make_unique<IppFGGaussianState>();
  s->model = model;
  s->size = roi;
  const int k = model.numGauss;
  s->mixtures.assign(static_cast<std::size_t>(roi.width) * roi.height * k, {0.f, 0.f, kInitialVariance});
  for (int y = 0; y < roi.height; ++y) {
    const Ipp8u* p = rowAt(src, srcStep, y);
    for (int x = 0; x < roi.width; ++x)
      s->mixtures[(static_cast<std::size_t>(y) * roi.width + x) * k] = {1.f, float(p[x]), kInitialVariance};
  }
  s->pictures = 1;
  *state = std::move(s);
  return ippStsNoErr;
}

IppStatus ippiForegroundGaussian_8u_C1R(const Ipp8u* src, int srcStep, Ipp8u* ref, int refStep, Ipp8u* mask,
                                        int maskStep, IppiSize roi, IppFGGaussianState& state) {
  if (const IppStatus st = checkPlanes(roi, src, srcStep, 1, mask, maskStep, 1); st) return st;
  if (ref)
    if (const IppStatus st = checkPlanes(roi, ref, refStep, 1); st) return st;
  if (!sameSize(roi, state.size)) return ippStsSizeErr;
  using Gaussian = IppFGGaussianState::Gaussian;
  const int k = state.model.numGauss;
  state.pictures = std::min(state.pictures + 1, state.model.winSize);
  // Learning is quick at first and settles at one window.
  const float alpha = 1.f / static_cast<float>(state.pictures);
  const float prior = state.model.priorBack;
  for (int y = 0; y < roi.height; ++y) {
    const Ipp8u* p = rowAt(src, srcStep, y);
    Ipp8u* m = rowAt(mask, maskStep, y);
    Ipp8u* r = ref ? rowAt(ref, refStep, y) : nullptr;
    for (int x = 0; x < roi.width; ++x) {
      Gaussian* g = &state.mixtures[(static_cast<std::size_t>(y) * roi.width + x) * k];
      const float v = p[x];
      int matched = -1;
      for (int j = 0; j < k && matched < 0; ++j) {
        const float d = v - g[j].mean;
        if (g[j].weight > 0 && d * d < kMatchDeviations * kMatchDeviations * g[j].variance) matched = j;
      }
      // Background: the leading Gaussians until their weights reach the prior.
      bool background = false;
      if (matched >= 0) {
        float cumulative = 0;
        for (int j = 0; j <= matched; ++j) {
          if (j == matched) background = true;
          cumulative += g[j].weight;
          if (cumulative >= prior) break;
        }
      }
      m[x] = background ? 0 : 255;
      for (int j = 0; j < k; ++j) g[j].weight *= 1.f - alpha;
      if (matched >= 0) {
        Gaussian& h = g[matched];
        h.weight += alpha;
        const float rho = std::min(1.f, alpha / h.weight);
        const float d = v - h.mean;
        h.mean += rho * d;
        h.variance = std::max(kMinVariance, h.variance + rho * (d * d - h.variance));
      } else {
        g[k - 1] = {alpha, v, kInitialVariance};
      }
      float total = 0;
      for (int j = 0; j < k; ++j) total += g[j].weight;
      for (int j = 0; j < k; ++j) g[j].weight /= total;
      std::sort(g, g + k, [](const Gaussian& a, const Gaussian& b) {
        return a.weight * a.weight / (a.variance + 1e-6f) > b.weight * b.weight / (b.variance + 1e-6f);
      });
      if (r) r[x] = detail::roundSat8(g[0].mean);
    }
  }
  return ippStsNoErr;
}

}  // namespace ks::ipp
