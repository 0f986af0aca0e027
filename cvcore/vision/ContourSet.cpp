/*
 * Steps a set of closed contours across a picture and paints what they weighed. The constructor
 * fills the offset tables once and seeds the contours. Each call of step then finds the largest
 * gradient, lets the contours choose their moves one after another, applies the moves, and copies
 * the energy map to the plane before drawing the contours over it. The energy tables belong to the
 * set and are refilled for each node, so contours of one set cannot be stepped in parallel. The
 * set must keep its address, because its contours hold a reference to it.
 */
#include "cvcore/vision/ContourSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "domainschema/GeometryRecords.gen.h"
#include "platform/gfx/gdi/Gdi.h"

namespace ks {
namespace {

constexpr int kSide = Cv_SmartSnake::kWindowSize;
constexpr int kRadius = Cv_SmartSnake::kRadius;
// Cell 9 * 19 + 9 = 180 of the 361, the one that stands for not moving.
constexpr int kCentre = kRadius * kSide + kRadius;
constexpr double kOutsideDisc = 999;
// An excluded cell sums to 5.5e25 over the weighted energies, while a weighed one stays within 0
// to 5.5, so kPreviewLimit tells them apart by the total alone.
constexpr double kExcluded = 1e25;
constexpr double kPreviewLimit = 1e20;
constexpr double kStrengthWeight = 1.5;
constexpr double kDirectionWeight = 2;

int cellOf(int row, int column) { return (row + kRadius) * kSide + column + kRadius; }

// Each table scaled to 0..1 over the cells that take part.
void normalise(ContourSet::Table& table, const std::array<bool, ContourSet::kCells>& in) {
  double lo = 0, hi = 0;
  bool any = false;
  for (int i = 0; i < ContourSet::kCells; ++i) {
    if (!in[i]) continue;
    // The range starts from the first cell that takes part and not from 0: strength energies are
    // zero or below, and a start at 0 would widen their range.
    if (!any) {
      lo = hi = table[i];
      any = true;
    }
    lo = std::min(lo, table[i]);
    hi = std::max(hi, table[i]);
  }
  for (int i = 0; i < ContourSet::kCells; ++i) {
    if (!in[i]) continue;
    // A flat table becomes 0 throughout, which avoids a division by zero and leaves the choice to
    // the other energies. Otherwise -200 in a range of -200 to -50 becomes 0, the most attractive
    // value.
    table[i] = hi == lo ? 0 : (table[i] - lo) / (hi - lo);
  }
}

}  // namespace

ContourSet::ContourSet(int width, int height, const std::vector<const PolygonRec*>& polygons)
    : width_(width), height_(height), preview_(static_cast<std::size_t>(width) * height) {
  for (int f = -kRadius; f <= kRadius; ++f)
    for (int k = -kRadius; k <= kRadius; ++k) {
      const int cell = cellOf(f, k);
      const double r = std::sqrt(static_cast<double>(f * f + k * k));
      if (r == 0) continue;
      // The offset keeps the cell's direction but rounds its distance to whole pixels: row 1,
      // column 1 has r 1.41 and m 1, so 0.71 each way. At row 9, column 9, m is 13, beyond the
      // radius, and the cell is marked out. The offsets serve the energies only; moves use whole
      // rows and columns.
      const double m = std::trunc(r + 0.5);
      offsetX_[cell] = k * m / r;
      offsetY_[cell] = f * m / r;
      if (offsetX_[cell] * offsetX_[cell] + offsetY_[cell] * offsetY_[cell] > kRadius * kRadius)
        offsetX_[cell] = kOutsideDisc;
    }
  // A null polygon still gets a contour, an empty one, so snakes_ keeps the order and indices of
  // the polygons.
  for (const PolygonRec* polygon : polygons) {
    auto snake = std::make_unique<Cv_SmartSnake>(*this);
    if (polygon) snake->initFromPolygon(*polygon);
    snakes_.push_back(std::move(snake));
  }
}

void Cv_SmartSnake::initFromPolygon(const PolygonRec& polygon) {
  std::vector<const PointRec*> points;
  for (const PointRec* p : polygon.Point)
    if (p) points.push_back(p);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const PointRec& p = *points[i];
    const PointRec& q = *points[(i + 1) % points.size()];
    const double dx = q.x - p.x, dy = q.y - p.y;
    const double length = std::sqrt(dx * dx + dy * dy);
    if (length == 0) {
      // A repeated point is an edge of no length: its start alone.
      nodes_.push_back({p.x, p.y});
      continue;
    }
    const double stepX = dx * kRadius / length, stepY = dy * kRadius / length;
    double cx = p.x, cy = p.y;
    // Nodes are set while their distance from p is below length - kRadius, compared as squares. An
    // edge of 100 pixels gets 11 nodes, at 0, 9 and so on up to 90; its end point is left to the
    // next edge, which starts there.
    const double rest = (length - kRadius) * (length - kRadius);
    while (rest > (cx - p.x) * (cx - p.x) + (cy - p.y) * (cy - p.y)) {
      nodes_.push_back({static_cast<std::int32_t>(std::trunc(cx)), static_cast<std::int32_t>(std::trunc(cy))});
      cx += stepX;
      cy += stepY;
    }
  }
}

unsigned Cv_SmartSnake::greedyStep(const std::uint8_t* strength, const std::int16_t* gradientX,
                                         const std::int16_t* gradientY) {
  const std::size_t n = nodes_.size();
  // The moves of such a contour still hold their initial zeros, so applyMoves leaves it in place.
  if (n < 3) return kContourTooFewNodes;
  unsigned trouble = kContourFine;
  const int width = set_.width_, height = set_.height_;
  std::int64_t spacing = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Cv_SmartNode& a = nodes_[i];
    const Cv_SmartNode& b = nodes_[(i + 1) % n];
    const std::int64_t dx = b.x - a.x, dy = b.y - a.y;
    spacing += dx * dx + dy * dy;
  }
  // This is a mean of squared distances. It is 0 when the nodes coincide, and smoothness is then 0
  // for each cell instead of a division by zero.
  const std::int64_t meanSpacing = spacing / static_cast<std::int64_t>(n);

  std::array<bool, ContourSet::kCells> in{};
  for (std::size_t i = 0; i < n; ++i) {
    Cv_SmartNode& v = nodes_[i];
    const Cv_SmartNode& t = nodes_[(i + n - 1) % n];
    const Cv_SmartNode& w = nodes_[(i + 1) % n];
    // The sum of the two unit tangents, turned a quarter.
    const double toNext = std::hypot(w.x - v.x, w.y - v.y), fromPrevious = std::hypot(v.x - t.x, v.y - t.y);
    // On a straight run to the right the tangents sum to (2, 0) and the normal is (0, -2), up the
    // picture. A contour that runs clockwise on screen thus has outward normals, so the order of
    // the polygon's points decides which way the normal energy pushes.
    double tangentX = 0, tangentY = 0;
    if (toNext > 0) {
      tangentX += (w.x - v.x) / toNext;
      tangentY += (w.y - v.y) / toNext;
    }
    if (fromPrevious > 0) {
      tangentX += (v.x - t.x) / fromPrevious;
      tangentY += (v.y - t.y) / fromPrevious;
    }
    if (toNext == 0 || fromPrevious == 0) trouble |= kContourZeroTangent;
    v.normalX = tangentY;
    v.normalY = -tangentX;
    const std::int64_t ax = (t.x + 2 * static_cast<std::int64_t>(v.x) + w.x) / 4;
    const std::int64_t ay = (t.y + 2 * static_cast<std::int64_t>(v.y) + w.y) / 4;

    // Stays 0 for a node on the rim or outside the picture, which then keeps the full push along
    // its normal.
    double nodeGradient = 0;
    if (v.x > 0 && v.y > 0 && v.x < width - 1 && v.y < height - 1) {
      const std::size_t at = static_cast<std::size_t>(v.y) * width + v.x;
      nodeGradient = static_cast<double>(gradientX[at]) * gradientX[at] + static_cast<double>(gradientY[at]) * gradientY[at];
    }
    for (int j = -kRadius; j <= kRadius; ++j)
      for (int k = -kRadius; k <= kRadius; ++k) {
        const int cell = cellOf(j, k);
        const std::int64_t px = static_cast<std::int64_t>(v.x) + k, py = static_cast<std::int64_t>(v.y) + j;
        // Candidates keep one pixel away from the border, the same area over which step takes
        // maxGradient_. If no cell qualifies, the totals are all equal and the node stays.
        in[cell] = px > 0 && py > 0 && px < width - 1 && py < height - 1 && set_.offsetX_[cell] != kOutsideDisc;
        if (!in[cell]) {
          set_.smoothness_[cell] = set_.normal_[cell] = set_.strength_[cell] = set_.direction_[cell] = kExcluded;
          continue;
        }
        const double ox = set_.offsetX_[cell], oy = set_.offsetY_[cell];
        const double sx = v.x + ox - static_cast<double>(ax), sy = v.y + oy - static_cast<double>(ay);
        set_.smoothness_[cell] = meanSpacing ? (sx * sx + sy * sy) / static_cast<double>(meanSpacing) : 0;
        // Lower is better in all four tables, hence the minus signs here and below: going along
        // the normal, a strong pixel and a gradient that agrees with the normal all reduce the
        // energy.
        set_.normal_[cell] = -(v.normalX * ox + v.normalY * oy);
        const std::size_t at = static_cast<std::size_t>(py) * width + static_cast<std::size_t>(px);
        set_.strength_[cell] = -static_cast<double>(strength[at]);
        set_.direction_[cell] = -(v.normalX * gradientX[at] + v.normalY * gradientY[at]);
      }
    normalise(set_.smoothness_, in);
    normalise(set_.normal_, in);
    normalise(set_.strength_, in);
    normalise(set_.direction_, in);
    // The push along the normal fades where the node already sits on a strong edge.
    if (set_.maxGradient_ != 0) {
      // The node's gradient is one of those maxGradient_ was taken over, so the fade lies within 0
      // to 1; a quarter of the maximum gives 0.5.
      const double fade = 1 - std::sqrt(nodeGradient / set_.maxGradient_);
      for (int c = 0; c < ContourSet::kCells; ++c)
        if (in[c]) set_.normal_[c] *= fade;
    }
    for (int c = 0; c < ContourSet::kCells; ++c)
      set_.total_[c] = set_.normal_[c] + set_.smoothness_[c] + kStrengthWeight * set_.strength_[c] +
                       kDirectionWeight * set_.direction_[c];

    // Starting from the centre with a strict comparison keeps the node where it is on a tie. A
    // node whose own cell is excluded starts from a huge total and takes the best allowed cell.
    double best = set_.total_[kCentre];
    v.moveX = v.moveY = 0;
    for (int j = -kRadius; j <= kRadius; ++j)
      for (int k = -kRadius; k <= kRadius; ++k)
        if (set_.total_[cellOf(j, k)] < best) {
          best = set_.total_[cellOf(j, k)];
          v.moveX = k;
          v.moveY = j;
        }

    // Shades are stretched over this node's own range, so they do not compare between nodes, and
    // where windows overlap the later node's shades remain. The lowest energy is black, excluded
    // cells white.
    double lo = 0, hi = 0;
    bool any = false;
    for (double total : set_.total_) {
      if (total > kPreviewLimit) continue;
      if (!any) lo = hi = total, any = true;
      lo = std::min(lo, total);
      hi = std::max(hi, total);
    }
    for (int j = -kRadius; j <= kRadius; ++j)
      for (int k = -kRadius; k <= kRadius; ++k) {
        const std::int64_t px = static_cast<std::int64_t>(v.x) + k, py = static_cast<std::int64_t>(v.y) + j;
        if (px < 1 || py < 1 || px > width - 2 || py > height - 2) continue;
        const double total = set_.total_[cellOf(j, k)];
        const double shade = total > kPreviewLimit ? 255 : hi == lo ? 0 : (total - lo) / (hi - lo) * 255;
        set_.preview_[static_cast<std::size_t>(py) * width + static_cast<std::size_t>(px)] =
            static_cast<std::uint8_t>(shade);
      }
  }
  return trouble;
}

// Moves are not cleared here, so this must run once after each greedyStep; a second call would
// repeat them.
void Cv_SmartSnake::applyMoves() {
  for (Cv_SmartNode& node : nodes_) {
    node.x += node.moveX;
    node.y += node.moveY;
  }
}

void Cv_SmartSnake::draw(win::HDC dc) const {
  if (nodes_.empty()) return;
  // Starting at the last node closes the contour.
  win::MoveToEx(dc, nodes_.back().x, nodes_.back().y, nullptr);
  for (const Cv_SmartNode& node : nodes_) win::LineTo(dc, node.x, node.y);
}

// The strength image may be the plane itself, as followContours passes it: the plane is not
// written until the contours have chosen their moves.
unsigned ContourSet::step(const std::uint8_t* strength, const std::int16_t* gradientX,
                                const std::int16_t* gradientY, std::uint8_t* planeBits, int planeStride,
                                win::HDC plane) {
  // The caller may leave another drawing mode selected, and followContours leaves R2_BLACK, under
  // which the white pen would draw black.
  win::SetROP2(plane, win::R2_COPYPEN);
  win::SelectObject(plane, win::GetStockObject(win::NULL_BRUSH));
  win::SelectObject(plane, win::GetStockObject(win::WHITE_PEN));
  win::SelectObject(plane, win::GetStockObject(win::ANSI_FIXED_FONT));
  win::SetBkMode(plane, win::TRANSPARENT);

  maxGradient_ = 0;
  for (int y = 1; y < height_ - 1; ++y)
    for (int x = 1; x < width_ - 1; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * width_ + x;
      const double g = static_cast<double>(gradientX[at]) * gradientX[at] + static_cast<double>(gradientY[at]) * gradientY[at];
      maxGradient_ = std::max(maxGradient_, g);
    }
  std::fill(preview_.begin(), preview_.end(), std::uint8_t{0});
  unsigned trouble = kContourFine;
  for (auto& snake : snakes_) trouble |= snake->greedyStep(strength, gradientX, gradientY);
  // Every contour chose its moves from the same positions.
  for (auto& snake : snakes_) snake->applyMoves();
  // Rows are copied one by one because the plane's stride may differ from the width. The copy
  // covers the whole width, so the contours have to be drawn after it.
  for (int y = 0; y < height_; ++y)
    std::memcpy(planeBits + static_cast<std::ptrdiff_t>(y) * planeStride,
                preview_.data() + static_cast<std::size_t>(y) * width_, static_cast<std::size_t>(width_));
  for (const auto& snake : snakes_) snake->draw(plane);
  return trouble;
}

}  // namespace ks
