/*
 * Draws test pictures that carry their channel and frame number as seven-segment digits, and reads
 * those numbers back from a luma plane. Both directions derive the digit positions from the
 * picture size through the same layout, so a change to the geometry or the glyphs applies to both.
 * Drawing fills the whole background first and then puts dark plates with bright segments over it;
 * reading measures the middle of each segment and looks the resulting bit pattern up among the
 * glyphs.
 */
#include "testpeer/clips/ClipPicture.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ks::peer {
namespace {

// The reader's threshold of 128 lies about midway between these two levels, which leaves room for
// coding errors on both sides.
constexpr std::uint8_t kLit = 235;
constexpr std::uint8_t kPlate = 16;
constexpr int kChannelDigits = 2;
constexpr int kFrameDigits = 4;

// Segments a..g of each digit, bit 0 = a.
constexpr std::array<std::uint8_t, 10> kGlyphs = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

struct Rect {
  int x, y, w, h;
};

// Where everything sits; drawing and reading share it, so a picture of any
// size reads back.
struct Layout {
  int cellW, cellH, thick, left, rowY[2];

  // At 704x576 a cell is 78x216, segments are 13 thick and the rows start at 36 and 324. At 64x48
  // the lower plate covers rows 25 to 46, so it still fits.
  Layout(int width, int height) {
    cellW = width / 9;
    cellH = height * 3 / 8;
    thick = std::max(2, cellW / 6);
    left = cellW / 2;
    rowY[0] = height / 16;
    rowY[1] = height / 2 + height / 16;
  }
  Rect cell(int row, int index) const { return {left + index * cellW, rowY[row], cellW, cellH}; }
  // The seven segments of the digit in `c`.
  std::array<Rect, 7> segments(const Rect& c) const {
    const int gx = c.x + c.w / 8, gw = c.w * 3 / 4;
    const int gy = c.y + thick / 2, gh = c.h - thick;
    // With an odd height the lower half takes the extra row, so the vertical segments leave no
    // gap.
    const int half = gh / 2;
    return {{
        {gx, gy, gw, thick},                                // a
        {gx + gw - thick, gy, thick, half},                 // b
        {gx + gw - thick, gy + half, thick, gh - half},     // c
        {gx, gy + gh - thick, gw, thick},                   // d
        {gx, gy + half, thick, gh - half},                  // e
        {gx, gy, thick, half},                              // f
        {gx, gy + half - thick / 2, gw, thick},             // g
    }};
  }
  Rect plate(int row, int digits) const {
    return {left - thick, rowY[row] - thick, digits * cellW + 2 * thick, cellH + 2 * thick};
  }
};

// Nothing is clipped: the rectangle must lie inside the plane, which the layout provides from
// 64x48 up.
void fill(std::uint8_t* plane, int stride, const Rect& r, std::uint8_t value) {
  for (int y = r.y; y < r.y + r.h; ++y) std::fill_n(plane + y * stride + r.x, r.w, value);
}

// Digits are taken from the low end and placed from right to left, so 7 in four cells appears as
// 0007. The plate is filled first, because unlit segments are not drawn.
void drawNumber(YuvPicture& p, const Layout& l, int row, int digits, int value) {
  fill(p.y(), p.width, l.plate(row, digits), kPlate);
  for (int i = digits - 1; i >= 0; --i, value /= 10) {
    const std::uint8_t glyph = kGlyphs[value % 10];
    const auto segs = l.segments(l.cell(row, i));
    for (int s = 0; s < 7; ++s)
      if (glyph & (1 << s)) fill(p.y(), p.width, segs[s], kLit);
  }
}

// The mean luma of the middle of a segment.
int centreLevel(const std::uint8_t* luma, int stride, const Rect& r) {
  const int cx = r.x + r.w / 2, cy = r.y + r.h / 2;
  // Only a patch around the centre is averaged, away from edges that compression blurs. Thickness
  // 13 gives a radius of 3 and 49 samples; thickness 2 gives radius 0 and a single sample, so n is
  // never zero.
  const int rx = std::max(0, std::min(r.w, r.h) / 4);
  const int ry = rx;
  int sum = 0, n = 0;
  for (int y = cy - ry; y <= cy + ry; ++y)
    for (int x = cx - rx; x <= cx + rx; ++x, ++n) sum += luma[y * stride + x];
  return sum / n;
}

std::optional<int> readNumber(const std::uint8_t* luma, int stride, const Layout& l, int row, int digits) {
  int value = 0;
  for (int i = 0; i < digits; ++i) {
    const auto segs = l.segments(l.cell(row, i));
    std::uint8_t glyph = 0;
    for (int s = 0; s < 7; ++s)
      if (centreLevel(luma, stride, segs[s]) > 128) glyph |= static_cast<std::uint8_t>(1 << s);
    // A digit's value is its index in kGlyphs; a pattern that matches none makes the whole number
    // unreadable.
    const auto at = std::find(kGlyphs.begin(), kGlyphs.end(), glyph);
    if (at == kGlyphs.end()) return std::nullopt;
    value = value * 10 + static_cast<int>(at - kGlyphs.begin());
  }
  return value;
}

}  // namespace

// Two quarter-size chroma planes add half the luma size: 704x576 takes 608256 bytes.
YuvPicture::YuvPicture(int w, int h) : width(w), height(h), data(static_cast<std::size_t>(w) * h * 3 / 2) {}

void drawClipPicture(YuvPicture& p, int channel, int frame) {
  // A background that moves from frame to frame gives the encoders' inter
  // frames real work, as a camera's picture would.
  static const std::array<std::uint8_t, 256> wave = [] {
    std::array<std::uint8_t, 256> w{};
    // Values run from 56 to 136, and the grain adds at most 15, so the sum stays within a byte.
    for (int i = 0; i < 256; ++i) w[i] = static_cast<std::uint8_t>(96 + 40 * std::sin(i * 2 * M_PI / 256));
    return w;
  }();
  // Grain, different in every picture, keeps the bit rate near a camera's.
  const int shift = frame * 6;
  // The seed depends on the frame alone, so drawing the same frame again gives the same grain.
  std::uint32_t grain = 0x9E3779B9u * static_cast<std::uint32_t>(frame + 1);
  for (int y = 0; y < p.height; ++y) {
    std::uint8_t* row = p.y() + y * p.width;
    for (int x = 0; x < p.width; ++x) {
      // Unsigned overflow wraps by design; the top four bits are used because the low bits of such
      // a generator repeat quickly.
      grain = grain * 1664525u + 1013904223u;
      row[x] = static_cast<std::uint8_t>(wave[(x + y / 2 + shift) & 255] + (grain >> 28));
    }
  }
  // Each channel has its own tint.
  const std::uint8_t u = static_cast<std::uint8_t>(128 + 40 * std::cos(channel * 1.3));
  // Both chroma values stay between 88 and 168; channel 1 gets 138 and 166.
  const std::uint8_t v = static_cast<std::uint8_t>(128 + 40 * std::sin(channel * 1.3));
  const std::size_t chroma = static_cast<std::size_t>(p.width / 2) * (p.height / 2);
  std::fill_n(p.u(), chroma, u);
  std::fill_n(p.v(), chroma, v);

  const Layout l(p.width, p.height);
  // The remainders keep each number within its cells: channel 117 shows 17, frame 12345 shows
  // 2345.
  drawNumber(p, l, 0, kChannelDigits, channel % 100);
  drawNumber(p, l, 1, kFrameDigits, frame % 10000);
}

std::optional<PictureDigits> readPictureDigits(const std::uint8_t* luma, int width, int height, int stride) {
  // Width and height must be those of the picture itself, since they fix the digit positions;
  // stride only steps from row to row and may be larger.
  const Layout l(width, height);
  const std::optional<int> channel = readNumber(luma, stride, l, 0, kChannelDigits);
  const std::optional<int> frame = readNumber(luma, stride, l, 1, kFrameDigits);
  if (!channel || !frame) return std::nullopt;
  return PictureDigits{*channel, *frame};
}

}  // namespace ks::peer
