/*
 * Marks foreground pixels as 255 and background as 0 against a model learned for each pixel. The
 * histogram model is created from a first picture, then tested and updated by separate calls, so
 * the caller decides which pixels teach it. The Gaussian model is also created from a picture, but
 * one call per picture both classifies and learns. The caller owns each state, and its region size
 * is fixed at creation. Calls that learn change the state without a lock, so a single state must
 * not be used by two threads while one of them learns.
 */
#include "platform/imaging/Foreground.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/imaging/KernelSupport.h"

namespace ks::ipp {

using detail::checkPlanes;
using detail::rowAt;

namespace {

// Variances are in squared grey levels. A new Gaussian with deviation 15 matches values less than
// 37.5 away; the minimum deviation of 4 keeps a match range of 10 even where a pixel hardly
// varies.
constexpr float kInitialVariance = 15.f * 15.f;
constexpr float kMinVariance = 4.f * 4.f;
constexpr float kMatchDeviations = 2.5f;

// Scales 0..255 to 0..quant - 1: with 32 bins the value 200 falls in bin 200 * 32 >> 8 = 25, and
// 255 in bin 31. With 256 bins each value has its own.
inline int binOf(int value, int quant) { return value * quant >> 8; }

bool sameSize(IppiSize a, IppiSize b) { return a.width == b.width && a.height == b.height; }

}  // namespace

IppStatus ippiForegroundHistogramInitAlloc_8u_C1R(const Ipp8u* src, int srcStep, IppiSize roi,
                                                  const IppFGHistogramModel& model,
                                                  std::unique_ptr<IppFGHistogramState>* state) {
  if (!state) return ippStsNullPtrErr;
  if (const IppStatus st = checkPlanes(roi, src, srcStep, 1); st) return st;
  // A count is one byte, hence at most 255 frames; more than 256 bins could not be filled from
  // 8-bit values.
  if (model.valueQuant < 2 || model.valueQuant > 256 || model.numFrame < 1 || model.numFrame > 255)
    return ippStsBadArgErr;
  // The state is built aside and handed over at the end, so a rejected argument leaves the
  // caller's pointer as it was.
  auto s = std::make_unique<IppFGHistogramState>();
  s->model = model;
  s->size = roi;
  const std::size_t pixels = static_cast<std::size_t>(roi.width) * roi.height;
  s->bins.assign(pixels * model.valueQuant, 0);
  // The first picture counts as numFrame identical ones: the pixel's bin and its total both start
  // there. From then on a pixel's total equals the sum of its bins, which the update preserves.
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
  // A pixel is foreground if its bins hold less than this share of its total. With a detection
  // rate of 0.5 the share is 0.25, so at a total of 100 a count of 24 is foreground and 25 is
  // background.
  const float share = (1.f - state.model.detectionRate) / 2.f;
  for (int y = 0; y < roi.height; ++y) {
    const Ipp8u* p = rowAt(src, srcStep, y);
    Ipp8u* m = rowAt(mask, maskStep, y);
    for (int x = 0; x < roi.width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * roi.width + x;
      const std::uint8_t* h = &state.bins[i * quant];
      const int b = binOf(p[x], quant);
      // The adjacent bins count as well, so a value close to a bin boundary is not judged by one
      // side alone. The first and last bins have a single neighbour.
      const int seen = h[b] + (b > 0 ? h[b - 1] : 0) + (b + 1 < quant ? h[b + 1] : 0);
      m[x] = static_cast<float>(seen) < share * static_cast<float>(state.totals[i]) ? 255 : 0;
    }
  }
  return ippStsNoErr;
}

IppStatus ippiForegroundHistogramUpdate_8u_C1R(const Ipp8u* src, int srcStep, const Ipp8u* learn, int learnStep,
                                               Ipp8u* ref, int refStep, IppiSize roi, IppFGHistogramState& state) {
  if (const IppStatus st = checkPlanes(roi, src, srcStep, 1); st) return st;
  // Both planes are optional: without a learn plane each pixel is learned, and without a reference
  // plane only the histogram changes.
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
      // A zero in the learn plane leaves the histogram and the reference of that pixel untouched.
      if (l && !l[x]) continue;
      const std::size_t i = static_cast<std::size_t>(y) * roi.width + x;
      std::uint8_t* h = &state.bins[i * quant];
      const int b = binOf(p[x], quant);
      // Halving before the increment keeps the byte from wrapping. The total is summed afresh
      // because odd counts lose their remainder: bins of 255 and 3 become 127 and 1 with total
      // 128, not 129. At most 256 bins of 255 make 65280, which fits the 16-bit total.
      if (h[b] == 255) {
        // Halving keeps the proportions and lets old values fade.
        int total = 0;
        for (int k = 0; k < quant; ++k) total += (h[k] >>= 1);
        state.totals[i] = static_cast<std::uint16_t>(total);
      }
      ++h[b];
      ++state.totals[i];
      // Moves the reference toward the pixel by the update rate: at 0.25 a reference of 100 and a
      // pixel of 200 give 125.
      if (r) r[x] = detail::roundSat8(keep * r[x] + state.model.updBGRef * p[x]);
    }
  }
  return ippStsNoErr;
}

namespace {

using Lanes = float __attribute__((vector_size(IppFGGaussianState::kLanes * sizeof(float))));
using LaneInts = std::int32_t __attribute__((vector_size(IppFGGaussianState::kLanes * sizeof(std::int32_t))));
using LaneBytes = std::uint8_t __attribute__((vector_size(IppFGGaussianState::kLanes)));
constexpr int kLanes = IppFGGaussianState::kLanes;

// One learning step's constants.
struct GaussianStep {
  // The learning rate, its complement by which old weights shrink, and the summed weight that
  // counts as background.
  float alpha, keep, prior;
};

// One block of pixels, each lane one pixel. Every lane makes the float
// operations of the per-pixel rule in the same order (first matching
// Gaussian, the background test on the running sum of the weights, decay,
// the update of the match or the replacement of the last, normalisation,
// ranking), and IEEE operations round alike at any vector width, so a mask
// or estimate does not depend on the machine it was made on. Branches become
// selects: on a noisy scene whether a pixel matches is a coin toss.
template <int K>
[[gnu::always_inline]] inline void learnBlock(float* state, const Ipp8u* src, Ipp8u* ref, Ipp8u* mask,
                                              const GaussianStep& step) {
  Lanes w[K], m[K], var[K];
  #pragma GCC unroll 8
  for (int j = 0; j < K; ++j) {
    // A block stores, for each Gaussian in turn, one vector of weights, one of means and one of
    // variances. Copying with memcpy avoids requiring vector alignment of the float array.
    std::memcpy(&w[j], state + (3 * j) * kLanes, sizeof(Lanes));
    std::memcpy(&m[j], state + (3 * j + 1) * kLanes, sizeof(Lanes));
    std::memcpy(&var[j], state + (3 * j + 2) * kLanes, sizeof(Lanes));
  }
  LaneBytes in;
  std::memcpy(&in, src, sizeof in);
  const Lanes v = __builtin_convertvector(in, Lanes);

  // Each lane starts at -1, meaning no match yet.
  LaneInts matched = LaneInts{} - 1;
  #pragma GCC unroll 8
  for (int j = 0; j < K; ++j) {
    const Lanes d = v - m[j];
    // Comparisons give all-ones or zero lanes, so & acts as a logical and. A weight of 0 marks an
    // unused Gaussian, and the last test keeps the first match. At variance 225 the limit is
    // 1406.25: a distance of 37 matches, 38 does not.
    const LaneInts hit = (w[j] > 0.f) & (d * d < kMatchDeviations * kMatchDeviations * var[j]) & (matched < 0);
    matched = hit ? j : matched;
  }
  // Background: the match lies among the leading Gaussians whose weights,
  // summed before it, have not yet reached the prior (the sums only grow).
  LaneInts background = {};
  Lanes cumulative = {};
  #pragma GCC unroll 8
  for (int j = 0; j < K; ++j) {
    // With weights 0.6, 0.3, 0.1 and a prior of 0.7, the sums before each are 0, 0.6 and 0.9, so a
    // match with the first or second is background. An unmatched lane equals no j and stays
    // foreground. The weights must still be those from before the decay.
    background |= (matched == j) & (cumulative < step.prior);
    cumulative += w[j];
  }
  #pragma GCC unroll 8
  for (int j = 0; j < K; ++j) w[j] *= step.keep;

  // Gathers the matched Gaussian of each lane so the update is computed once. Unmatched lanes
  // carry the values of the first one along, and the write-back below drops them because -1 equals
  // no j.
  Lanes hw = w[0], hm = m[0], hv = var[0];
  #pragma GCC unroll 8
  for (int j = 1; j < K; ++j) {
    hw = matched == j ? w[j] : hw;
    hm = matched == j ? m[j] : hm;
    hv = matched == j ? var[j] : hv;
  }
  hw += step.alpha;
  const Lanes quotient = step.alpha / hw;
  // The rate is capped at 1 so the mean cannot overshoot the pixel. With alpha 0.1 and a decayed
  // weight of 0.4, rho is 0.1 / 0.5 = 0.2; a mean of 100 and a pixel of 110 give 102, and a
  // variance of 225 becomes 200. The distance d is taken before the mean moves.
  const Lanes rho = quotient < 1.f ? quotient : 1.f;
  const Lanes d = v - hm;
  hm += rho * d;
  const Lanes spread = hv + rho * (d * d - hv);
  hv = kMinVariance < spread ? spread : kMinVariance;
  #pragma GCC unroll 8
  for (int j = 0; j < K; ++j) {
    w[j] = matched == j ? hw : w[j];
    m[j] = matched == j ? hm : m[j];
    var[j] = matched == j ? hv : var[j];
  }
  const LaneInts unmatched = matched < 0;
  // The last Gaussian has the lowest rank after the previous call's sort, so it is the one given
  // up for the new value.
  w[K - 1] = unmatched ? step.alpha : w[K - 1];
  m[K - 1] = unmatched ? v : m[K - 1];
  var[K - 1] = unmatched ? kInitialVariance : var[K - 1];

  Lanes total = {};
  #pragma GCC unroll 8
  for (int j = 0; j < K; ++j) total += w[j];
  Lanes rank[K];
  #pragma GCC unroll 8
  for (int j = 0; j < K; ++j) {
    // Replacing the last Gaussian changes the sum of the weights, so they are scaled back to 1.
    // The sum is above 0 because alpha was just added or stored.
    w[j] /= total;
    // Heavy and narrow Gaussians rank first; squaring the weight gives the order of weight over
    // deviation without a square root.
    rank[j] = w[j] * w[j] / (var[j] + 1e-6f);
  }
  // Adjacent exchanges of strictly misordered pairs only: a stable sort, so
  // Gaussians of equal rank keep their order.
  #pragma GCC unroll 8
  for (int pass = K - 1; pass > 0; --pass)
    #pragma GCC unroll 8
    for (int j = 0; j < pass; ++j) {
      const LaneInts swap = rank[j + 1] > rank[j];
      const Lanes r0 = rank[j], w0 = w[j], m0 = m[j], v0 = var[j];
      rank[j] = swap ? rank[j + 1] : r0, rank[j + 1] = swap ? r0 : rank[j + 1];
      w[j] = swap ? w[j + 1] : w0, w[j + 1] = swap ? w0 : w[j + 1];
      m[j] = swap ? m[j + 1] : m0, m[j + 1] = swap ? m0 : m[j + 1];
      var[j] = swap ? var[j + 1] : v0, var[j + 1] = swap ? v0 : var[j + 1];
    }

  #pragma GCC unroll 8
  for (int j = 0; j < K; ++j) {
    std::memcpy(state + (3 * j) * kLanes, &w[j], sizeof(Lanes));
    std::memcpy(state + (3 * j + 1) * kLanes, &m[j], sizeof(Lanes));
    std::memcpy(state + (3 * j + 2) * kLanes, &var[j], sizeof(Lanes));
  }
  const LaneBytes out = __builtin_convertvector(background ? 0 : 255, LaneBytes);
  std::memcpy(mask, &out, sizeof out);
  // After the sort the first mean is the best background estimate, with this picture already
  // learned.
  if (ref) {
    // Rounded half away from zero and saturated, as detail::roundSat8.
    LaneInts e = __builtin_convertvector(m[0] < 0.f ? m[0] - 0.5f : m[0] + 0.5f, LaneInts);
    e = e < 0 ? 0 : e;
    e = e > 255 ? 255 : e;
    const LaneBytes estimate = __builtin_convertvector(e, LaneBytes);
    std::memcpy(ref, &estimate, sizeof estimate);
  }
}

template <int K>
[[gnu::always_inline]] inline void learnRowOf(float* state, const Ipp8u* src, Ipp8u* ref, Ipp8u* mask, int width,
                                              const GaussianStep& step) {
  int x = 0;
  // The state pointer advances with x, so after the loop it points at the partly filled block, if
  // there is one.
  for (; x + kLanes <= width; x += kLanes, state += 3 * K * kLanes)
    learnBlock<K>(state, src + x, ref ? ref + x : nullptr, mask + x, step);
  if (x < width) {
    // The padding lanes learn a black pixel; nothing reads them.
    const auto n = static_cast<std::size_t>(width - x);
    // A block reads and writes full vectors, so the rest of a row goes through local buffers;
    // working directly on the row would run past its width.
    Ipp8u in[kLanes] = {}, outRef[kLanes], outMask[kLanes];
    std::memcpy(in, src + x, n);
    learnBlock<K>(state, in, outRef, outMask, step);
    std::memcpy(mask + x, outMask, n);
    if (ref) std::memcpy(ref + x, outRef, n);
  }
}

// No clone for AVX-512 machines: that level brings FMA, and a fused
// multiply-add rounds once where the rule rounds twice.
__attribute__((target_clones("avx2", "default"))) void learnRow(int k, float* state, const Ipp8u* src, Ipp8u* ref,
                                                                Ipp8u* mask, int width, GaussianStep step) {
  // Turns the runtime count into a template constant, so that loops over the Gaussians have a
  // fixed length. Creation admits 1 to 8, which leaves 8 for the default. Forced inlining puts the
  // block code into each target clone.
  switch (k) {
    case 1: return learnRowOf<1>(state, src, ref, mask, width, step);
    case 2: return learnRowOf<2>(state, src, ref, mask, width, step);
    case 3: return learnRowOf<3>(state, src, ref, mask, width, step);
    case 4: return learnRowOf<4>(state, src, ref, mask, width, step);
    case 5: return learnRowOf<5>(state, src, ref, mask, width, step);
    case 6: return learnRowOf<6>(state, src, ref, mask, width, step);
    case 7: return learnRowOf<7>(state, src, ref, mask, width, step);
    default: return learnRowOf<8>(state, src, ref, mask, width, step);
  }
}

}  // namespace

IppStatus ippiForegroundGaussianInitAlloc_8u_C1R(const Ipp8u* src, int srcStep, IppiSize roi,
                                                 const IppFGGaussianModel& model,
                                                 std::unique_ptr<IppFGGaussianState>* state) {
  if (!state) return ippStsNullPtrErr;
  if (const IppStatus st = checkPlanes(roi, src, srcStep, 1); st) return st;
  // Written as a negation, the last test also rejects a NaN prior.
  if (model.numGauss < 1 || model.numGauss > 8 || model.winSize < 1 || !(model.priorBack > 0))
    return ippStsBadArgErr;
  auto s = std::make_unique<IppFGGaussianState>();
  s->model = model;
  s->size = roi;
  const int k = model.numGauss;
  // Rounds up, so a row whose width is not a multiple of the lane count ends in a block with
  // padding lanes.
  s->blocksPerRow = (roi.width + kLanes - 1) / kLanes;
  const std::size_t blockFloats = static_cast<std::size_t>(3 * k * kLanes);
  s->mixtures.resize(static_cast<std::size_t>(s->blocksPerRow) * roi.height * blockFloats);
  for (int y = 0; y < roi.height; ++y) {
    const Ipp8u* p = rowAt(src, srcStep, y);
    for (int b = 0; b < s->blocksPerRow; ++b) {
      float* block = &s->mixtures[(static_cast<std::size_t>(y) * s->blocksPerRow + b) * blockFloats];
      // Each pixel starts with one Gaussian at its value; the others are unused.
      for (int j = 0; j < k; ++j)
        for (int lane = 0; lane < kLanes; ++lane) {
          const int x = b * kLanes + lane;
          block[(3 * j) * kLanes + lane] = j == 0 ? 1.f : 0.f;
          // The width test keeps padding lanes from reading beyond the source row.
          block[(3 * j + 1) * kLanes + lane] = j == 0 && x < roi.width ? float(p[x]) : 0.f;
          block[(3 * j + 2) * kLanes + lane] = kInitialVariance;
        }
    }
  }
  // The picture used for creation counts as the first, so the next one is learned with a rate of
  // 1/2.
  s->pictures = 1;
  *state = std::move(s);
  return ippStsNoErr;
}

IppStatus ippiForegroundGaussian_8u_C1R(const Ipp8u* src, int srcStep, Ipp8u* ref, int refStep, Ipp8u* mask,
                                        int maskStep, IppiSize roi, IppFGGaussianState& state) {
  if (const IppStatus st = checkPlanes(roi, src, srcStep, 1, mask, maskStep, 1); st) return st;
  if (ref)
    if (const IppStatus st = checkPlanes(roi, ref, refStep, 1); st) return st;
  // Checked before the picture count changes, so a picture of the wrong size leaves the model as
  // it was.
  if (!sameSize(roi, state.size)) return ippStsSizeErr;
  const int k = state.model.numGauss;
  // The count stops at the window size. With a window of 100 the rate goes 1/2, 1/3 and so on down
  // to 1/100, and stays there.
  state.pictures = std::min(state.pictures + 1, state.model.winSize);
  // Learning is quick at first and settles at one window.
  const float alpha = 1.f / static_cast<float>(state.pictures);
  const GaussianStep step{alpha, 1.f - alpha, state.model.priorBack};
  const std::size_t rowFloats = static_cast<std::size_t>(state.blocksPerRow) * 3 * k * kLanes;
  // Each row has its own stretch of rowFloats values, padding included, so rows are learned
  // independently.
  for (int y = 0; y < roi.height; ++y)
    learnRow(k, &state.mixtures[y * rowFloats], rowAt(src, srcStep, y), ref ? rowAt(ref, refStep, y) : nullptr,
             rowAt(mask, maskStep, y), roi.width, step);
  return ippStsNoErr;
}

}  // namespace ks::ipp
