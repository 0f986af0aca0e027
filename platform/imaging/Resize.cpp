#include "platform/imaging/Resize.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/base/NearestMap.h"
#include "platform/imaging/KernelSupport.h"

// One engine serves every layout: a picture is seen as rows of pixels of
// `channels` bytes each, `pitch` bytes apart (three channels one byte apart
// for 24-bit pixels; Cb and Cr two bytes apart every four bytes for the
// chroma of YUY2). Scaling runs in two passes with fixed-point weights
// computed once per call: a horizontal pass per source row into a buffer of
// 32-bit values, kept while successive destination rows use it, and a
// vertical pass over contiguous buffers that the compiler can vectorise.

namespace ks::ipp {
namespace {

struct View {
  Ipp8u* base;
  int step;     // bytes between rows
  int pitch;    // bytes between pixels
  int chStep;   // bytes between the channels of a pixel
  int channels;
  int width;
  int height;

  Ipp8u* row(int y) const { return base + static_cast<std::ptrdiff_t>(y) * step; }
  bool packed() const { return pitch == channels && chStep == 1; }
};


constexpr int kWeightBits = 8;
constexpr int kWeightOne = 1 << kWeightBits;

// Source index and weight of the second neighbour, per destination index,
// with pixel centres aligned.
struct Taps {
  std::vector<int> first;
  std::vector<int> weight;
};

Taps linearTaps(int srcLen, int dstLen) {
  Taps t;
  t.first.resize(dstLen);
  t.weight.resize(dstLen);
  const std::int64_t scale = (static_cast<std::int64_t>(srcLen) << 16) / dstLen;
  for (int i = 0; i < dstLen; ++i) {
    std::int64_t pos = ((2 * i + 1) * scale) / 2 - (1 << 15);  // 16.16 source position
    if (pos < 0) pos = 0;
    int i0 = static_cast<int>(pos >> 16);
    int w = static_cast<int>((pos & 0xffff) >> (16 - kWeightBits));
    if (i0 >= srcLen - 1) {
      i0 = srcLen - 1;
      w = 0;
    }
    t.first[i] = i0;
    t.weight[i] = w;
  }
  return t;
}

// [begin, end) source range of each destination index when shrinking.
struct Boxes {
  std::vector<int> begin;
  std::vector<int> end;
  std::vector<std::uint32_t> recip;  // 2^16 / count
};

Boxes boxTaps(int srcLen, int dstLen) {
  Boxes b;
  b.begin.resize(dstLen);
  b.end.resize(dstLen);
  b.recip.resize(dstLen);
  for (int i = 0; i < dstLen; ++i) {
    const int s = static_cast<int>(static_cast<std::int64_t>(i) * srcLen / dstLen);
    const int e = std::max(s + 1, static_cast<int>(static_cast<std::int64_t>(i + 1) * srcLen / dstLen));
    b.begin[i] = s;
    b.end[i] = e;
    b.recip[i] = (1u << 16) / static_cast<std::uint32_t>(e - s);
  }
  return b;
}

// Writes a contiguous row of width × channels bytes into the view's row.
void scatterRow(const View& v, int y, const Ipp8u* row) {
  Ipp8u* d = v.row(y);
  if (v.packed()) {
    std::copy(row, row + static_cast<std::ptrdiff_t>(v.width) * v.channels, d);
    return;
  }
  for (int x = 0; x < v.width; ++x)
    for (int c = 0; c < v.channels; ++c) d[x * v.pitch + c * v.chStep] = row[x * v.channels + c];
}

KS_IMAGING_CLONES void gatherBytes(const Ipp8u* __restrict src, const std::int32_t* __restrict off, int n,
                                 Ipp8u* __restrict out) {
  for (int i = 0; i < n; ++i) out[i] = src[off[i]];
}

// Nearest rows of `off.size()` destination bytes, each byte taken from its
// offset in the mapped source row: one flat gather per row whatever the
// layout. A row whose source row is the previous one's is a copy of it.
// Rows are written to `dst` when given, else handed to `scatter`.
template <typename Scatter>
void nearestByteRows(const View& s, int dstHeight, const std::vector<std::int32_t>& off, Ipp8u* dst, int dstStep,
                 Scatter&& scatter) {
  const std::vector<int> ys = win::nearestMap(dstHeight, 0, s.height);
  const int n = static_cast<int>(off.size());
  std::vector<Ipp8u> row(dst ? 0 : off.size());
  const Ipp8u* previous = nullptr;
  for (int y = 0; y < dstHeight; ++y) {
    Ipp8u* out = dst ? dst + static_cast<std::ptrdiff_t>(y) * dstStep : row.data();
    if (previous && ys[y] == ys[y - 1]) {
      if (out != previous) std::copy(previous, previous + n, out);
    } else {
      gatherBytes(s.row(ys[y]), off.data(), n, out);
    }
    previous = out;
    if (!dst) scatter(y, out);
  }
}

void resizeNearest(const View& s, const View& d) {
  const std::vector<int> xs = win::nearestMap(d.width, 0, s.width);
  std::vector<std::int32_t> off(static_cast<std::size_t>(d.width) * d.channels);
  for (int x = 0; x < d.width; ++x)
    for (int c = 0; c < d.channels; ++c) off[static_cast<std::size_t>(x) * d.channels + c] = xs[x] * s.pitch + c * s.chStep;
  nearestByteRows(s, d.height, off, d.packed() ? d.base : nullptr, d.step,
              [&](int y, const Ipp8u* row) { scatterRow(d, y, row); });
}

// YUY2 as one row of bytes, as resizeLinearYuy2 sees it: a luma byte comes
// from the nearest pixel, a chroma byte from the nearest pixel pair.
void resizeNearestYuy2(const View& s, const View& d) {
  const std::vector<int> luma = win::nearestMap(d.width, 0, s.width);
  const std::vector<int> chroma = win::nearestMap(d.width / 2, 0, s.width / 2);
  std::vector<std::int32_t> off(static_cast<std::size_t>(d.width) * 2);
  for (std::size_t i = 0; i < off.size(); ++i)
    off[i] = i % 2 == 0 ? 2 * luma[i / 2] : 4 * chroma[i / 4] + static_cast<int>(i % 4);
  nearestByteRows(s, d.height, off, d.base, d.step, [](int, const Ipp8u*) {});
}

// Per destination element (pixel x channel): the byte offsets of its two
// source neighbours in a row and the weight of the second, so the
// horizontal pass is one flat loop whatever the layout.
struct ElementTaps {
  std::vector<std::int32_t> off0, off1, weight;
};

ElementTaps elementTaps(const View& s, const View& d) {
  const Taps tx = linearTaps(s.width, d.width);
  ElementTaps e;
  const std::size_t n = static_cast<std::size_t>(d.width) * d.channels;
  e.off0.resize(n);
  e.off1.resize(n);
  e.weight.resize(n);
  for (int x = 0; x < d.width; ++x) {
    const int i0 = tx.first[x];
    const int i1 = std::min(i0 + 1, s.width - 1);
    for (int c = 0; c < d.channels; ++c) {
      const std::size_t i = static_cast<std::size_t>(x) * d.channels + c;
      e.off0[i] = i0 * s.pitch + c * s.chStep;
      e.off1[i] = i1 * s.pitch + c * s.chStep;
      e.weight[i] = tx.weight[x];
    }
  }
  return e;
}

KS_IMAGING_CLONES void horizontalPass(const Ipp8u* __restrict src, const std::int32_t* __restrict off0,
                                      const std::int32_t* __restrict off1, const std::int32_t* __restrict weight, int n,
                                      std::int32_t* __restrict out) {
  for (int i = 0; i < n; ++i) out[i] = src[off0[i]] * (kWeightOne - weight[i]) + src[off1[i]] * weight[i];
}

KS_IMAGING_CLONES void verticalPass(const std::int32_t* __restrict a, const std::int32_t* __restrict b, int w, int n,
                                    Ipp8u* __restrict out) {
  constexpr int kRound = 1 << (2 * kWeightBits - 1);
  for (int i = 0; i < n; ++i) out[i] = static_cast<Ipp8u>((a[i] * (kWeightOne - w) + b[i] * w + kRound) >> (2 * kWeightBits));
}

// Linear scaling of rows of n destination bytes, each made from its two
// taps in a source row; rows are written to `dst` when given, else handed
// to `scatter`.
template <typename Scatter>
void linearRows(const View& s, int dstHeight, const ElementTaps& tx, int n, Ipp8u* dst, int dstStep,
                Scatter&& scatter) {
  const Taps ty = linearTaps(s.height, dstHeight);
  std::vector<std::int32_t> h0(n), h1(n);
  std::vector<Ipp8u> row(dst ? 0 : n);
  int have0 = -1, have1 = -1;
  auto horizontal = [&](int sy, std::int32_t* out) {
    horizontalPass(s.row(sy), tx.off0.data(), tx.off1.data(), tx.weight.data(), n, out);
  };
  for (int y = 0; y < dstHeight; ++y) {
    const int sy0 = ty.first[y];
    const int sy1 = std::min(sy0 + 1, s.height - 1);
    if (have0 != sy0) {
      if (have1 == sy0) {
        std::swap(h0, h1);
        std::swap(have0, have1);
      } else {
        horizontal(sy0, h0.data());
        have0 = sy0;
      }
    }
    if (have1 != sy1) {
      horizontal(sy1, h1.data());
      have1 = sy1;
    }
    Ipp8u* out = dst ? dst + static_cast<std::ptrdiff_t>(y) * dstStep : row.data();
    verticalPass(h0.data(), h1.data(), ty.weight[y], n, out);
    if (!dst) scatter(y, out);
  }
}

void resizeLinear(const View& s, const View& d) {
  const int n = d.width * d.channels;
  linearRows(s, d.height, elementTaps(s, d), n, d.packed() ? d.base : nullptr, d.step,
             [&](int y, const Ipp8u* row) { scatterRow(d, y, row); });
}

// YUY2 as one row of bytes: luma bytes take the taps of their pixel, chroma
// bytes those of their pixel pair, so one pass makes the whole row.
void resizeLinearYuy2(const View& s, const View& d) {
  const Taps luma = linearTaps(s.width, d.width);
  const Taps chroma = linearTaps(s.width / 2, d.width / 2);
  const int n = d.width * 2;
  ElementTaps e;
  e.off0.resize(n);
  e.off1.resize(n);
  e.weight.resize(n);
  for (int i = 0; i < n; ++i) {
    if (i % 2 == 0) {
      const int x = i / 2;
      e.off0[i] = 2 * luma.first[x];
      e.off1[i] = 2 * std::min(luma.first[x] + 1, s.width - 1);
      e.weight[i] = luma.weight[x];
    } else {
      const int j = i / 4, c = (i % 4) / 2;  // Cb at 4j+1, Cr at 4j+3
      e.off0[i] = 4 * chroma.first[j] + 1 + 2 * c;
      e.off1[i] = 4 * std::min(chroma.first[j] + 1, s.width / 2 - 1) + 1 + 2 * c;
      e.weight[i] = chroma.weight[j];
    }
  }
  linearRows(s, d.height, e, n, d.base, d.step, [](int, const Ipp8u*) {});
}

// Area averaging; used only when both directions shrink or stay.
void resizeSuper(const View& s, const View& d) {
  const Boxes bx = boxTaps(s.width, d.width);
  const Boxes by = boxTaps(s.height, d.height);
  const int n = d.width * d.channels;
  std::vector<std::uint32_t> h(n);
  std::vector<std::uint64_t> acc(n);
  std::vector<Ipp8u> row(n);
  for (int y = 0; y < d.height; ++y) {
    std::fill(acc.begin(), acc.end(), 0);
    for (int sy = by.begin[y]; sy < by.end[y]; ++sy) {
      const Ipp8u* src = s.row(sy);
      for (int x = 0; x < d.width; ++x) {
        for (int c = 0; c < d.channels; ++c) {
          std::uint32_t sum = 0;
          for (int sx = bx.begin[x]; sx < bx.end[x]; ++sx) sum += src[sx * s.pitch + c * s.chStep];
          h[x * d.channels + c] = sum * bx.recip[x];  // 16 fractional bits
        }
      }
      for (int i = 0; i < n; ++i) acc[i] += h[i];
    }
    const std::uint64_t r = by.recip[y];
    for (int i = 0; i < n; ++i) row[i] = static_cast<Ipp8u>(std::min<std::uint64_t>(255, (acc[i] * r + (1ull << 31)) >> 32));
    scatterRow(d, y, row.data());
  }
}

IppStatus resizeView(const View& s, const View& d, int interpolation) {
  if (!s.base || !d.base) return ippStsNullPtrErr;
  if (s.width < 1 || s.height < 1 || d.width < 1 || d.height < 1) return ippStsSizeErr;
  switch (interpolation) {
    case IPPI_INTER_NN:
      resizeNearest(s, d);
      return ippStsNoErr;
    case IPPI_INTER_SUPER:
      if (d.width <= s.width && d.height <= s.height) {
        resizeSuper(s, d);
        return ippStsNoErr;
      }
      [[fallthrough]];
    case IPPI_INTER_LINEAR:
    case IPPI_INTER_CUBIC:
    case IPPI_INTER_LANCZOS:
      resizeLinear(s, d);
      return ippStsNoErr;
    default:
      return ippStsInterpolationErr;
  }
}

IppStatus resizePacked(int channels, const Ipp8u* src, int srcStep, IppiSize srcSize, Ipp8u* dst, int dstStep,
                       IppiSize dstSize, int interpolation) {
  const View s{const_cast<Ipp8u*>(src), srcStep, channels, 1, channels, srcSize.width, srcSize.height};
  const View d{dst, dstStep, channels, 1, channels, dstSize.width, dstSize.height};
  return resizeView(s, d, interpolation);
}

}  // namespace

IppStatus ippiResize_8u_C1R(const Ipp8u* src, int srcStep, IppiSize srcSize, Ipp8u* dst, int dstStep,
                            IppiSize dstSize, int interpolation) {
  return resizePacked(1, src, srcStep, srcSize, dst, dstStep, dstSize, interpolation);
}

IppStatus ippiResize_8u_C3R(const Ipp8u* src, int srcStep, IppiSize srcSize, Ipp8u* dst, int dstStep,
                            IppiSize dstSize, int interpolation) {
  return resizePacked(3, src, srcStep, srcSize, dst, dstStep, dstSize, interpolation);
}

IppStatus ippiResize_8u_C4R(const Ipp8u* src, int srcStep, IppiSize srcSize, Ipp8u* dst, int dstStep,
                            IppiSize dstSize, int interpolation) {
  return resizePacked(4, src, srcStep, srcSize, dst, dstStep, dstSize, interpolation);
}

IppStatus ippiResizeYUV422_8u_C2R(const Ipp8u* src, int srcStep, IppiSize srcSize, Ipp8u* dst, int dstStep,
                                  IppiSize dstSize, int interpolation) {
  if (srcSize.width % 2 || dstSize.width % 2) return ippStsSizeErr;
  auto* s = const_cast<Ipp8u*>(src);
  const bool linear = interpolation == IPPI_INTER_LINEAR || interpolation == IPPI_INTER_CUBIC ||
                      interpolation == IPPI_INTER_LANCZOS;
  if (linear && s && dst && srcSize.width >= 2 && srcSize.height >= 1 && dstSize.width >= 2 && dstSize.height >= 1) {
    resizeLinearYuy2({s, srcStep, 2, 1, 1, srcSize.width, srcSize.height},
                     {dst, dstStep, 2, 1, 1, dstSize.width, dstSize.height});
    return ippStsNoErr;
  }
  if (interpolation == IPPI_INTER_NN && s && dst && srcSize.width >= 2 && srcSize.height >= 1 && dstSize.width >= 2 &&
      dstSize.height >= 1) {
    resizeNearestYuy2({s, srcStep, 2, 1, 1, srcSize.width, srcSize.height},
                      {dst, dstStep, 2, 1, 1, dstSize.width, dstSize.height});
    return ippStsNoErr;
  }
  const View sLuma{s, srcStep, 2, 1, 1, srcSize.width, srcSize.height};
  const View dLuma{dst, dstStep, 2, 1, 1, dstSize.width, dstSize.height};
  const View sChroma{s ? s + 1 : nullptr, srcStep, 4, 2, 2, srcSize.width / 2, srcSize.height};
  const View dChroma{dst ? dst + 1 : nullptr, dstStep, 4, 2, 2, dstSize.width / 2, dstSize.height};
  const IppStatus st = resizeView(sLuma, dLuma, interpolation);
  return st != ippStsNoErr ? st : resizeView(sChroma, dChroma, interpolation);
}

}  // namespace ks::ipp

