/*
 * Does plane geometry on 32-bit integer points: angles, projections, bounds and hit tests.
 * Products are formed in double, and results that go back to integers are cut toward zero. The two
 * projections share project, nearestOnSegment builds on the segment one, and segmentsIntersect
 * takes its side tests from cross. The single shared object has no fields, so calls need no order
 * and results depend on the arguments alone.
 */
#include "cvcore/geometry/Wtk_Geometry.h"

#include <algorithm>
#include <cmath>

#include "kscore/base/KsMutex.h"

namespace ks {
namespace {

std::int32_t trunc32(double v) { return static_cast<std::int32_t>(v); }

class Wtk_GeometryImpl final : public Wtk_Geometry {
 public:
  double cosAngle(std::int32_t ax, std::int32_t ay, std::int32_t bx, std::int32_t by) override {
    // Both vectors must be non-zero, since their lengths form the divisor.
    return dot(ax, ay, bx, by) / (std::sqrt(lengthSquared(ax, ay)) * std::sqrt(lengthSquared(bx, by)));
  }
  double sinAngle(std::int32_t ax, std::int32_t ay, std::int32_t bx, std::int32_t by) override {
    return cross(ax, ay, bx, by) / (std::sqrt(lengthSquared(ax, ay)) * std::sqrt(lengthSquared(bx, by)));
  }
  void rotate(Wtk_GeoPoint& p, double c, double s) override {
    const double x = p.x, y = p.y;
    p = {trunc32(x * c - y * s), trunc32(y * c + x * s)};
  }
  void projectOnLine(Wtk_GeoPoint& p, std::int32_t dx, std::int32_t dy) override { project(p, dx, dy, false); }
  void projectOnSegment(Wtk_GeoPoint& p, std::int32_t dx, std::int32_t dy) override { project(p, dx, dy, true); }
  double nearestOnSegment(Wtk_GeoPoint& p, std::int32_t ax, std::int32_t ay, std::int32_t bx,
                          std::int32_t by) override {
    const Wtk_GeoPoint old = p;
    // project works from the origin, so A is moved there and added back afterwards. For p (5, 4)
    // and the segment (0, 0) to (10, 0), p becomes (5, 0) and the result is the squared distance
    // 16.
    Wtk_GeoPoint moved{p.x - ax, p.y - ay};
    projectOnSegment(moved, bx - ax, by - ay);
    p = {moved.x + ax, moved.y + ay};
    return lengthSquared(p.x - old.x, p.y - old.y);
  }
  double cross(std::int32_t a0, std::int32_t a1, std::int32_t a2, std::int32_t a3) override {
    // Widened before multiplying: 50000 * 50000 would already overflow 32 bits.
    return double(a0) * a3 - double(a1) * a2;
  }
  double dotF(double ax, double ay, double bx, double by) override { return ax * bx + ay * by; }
  double dot(std::int32_t ax, std::int32_t ay, std::int32_t bx, std::int32_t by) override {
    return double(ax) * bx + double(ay) * by;
  }
  std::int32_t length(std::int32_t x, std::int32_t y) override { return trunc32(std::sqrt(lengthSquared(x, y))); }
  double lengthSquared(std::int32_t x, std::int32_t y) override { return double(x) * x + double(y) * y; }
  void quadBounds(Wtk_GeoRect& b, const Wtk_GeoPoint pts[4]) override {
    b = {pts[0].x, pts[0].y, pts[0].x, pts[0].y};
    for (int i = 1; i < 4; ++i) {
      b.left = std::min(b.left, pts[i].x);
      b.top = std::min(b.top, pts[i].y);
      b.right = std::max(b.right, pts[i].x);
      b.bottom = std::max(b.bottom, pts[i].y);
    }
  }
  bool intersectRects(Wtk_GeoRect& r, const Wtk_GeoRect& s) override {
    r = {std::max(r.left, s.left), std::max(r.top, s.top), std::min(r.right, s.right), std::min(r.bottom, s.bottom)};
    // Rectangles that only share an edge count as disjoint, but r has been overwritten by then.
    return r.left < r.right && r.top < r.bottom;
  }
  bool pointInPolygon(Wtk_GeoPoint pt, const Wtk_GeoPoint* pts, int n) override {
    bool inside = false;
    if (!pts || n < 2) return false;
    for (int i = 0, j = n - 1; i < n; j = i++) {
      const double xi = pts[i].x, yi = pts[i].y, xj = pts[j].x, yj = pts[j].y;
      // The half-open test counts one crossing where the outline passes through pt's height at a
      // vertex. Horizontal edges never pass it, which keeps yj - yi from being zero below.
      if ((yi <= pt.y && pt.y < yj) || (yj <= pt.y && pt.y < yi)) {
        const double xc = (xj - xi) * (pt.y - yi) / (yj - yi) + xi;
        if (pt.x < xc) inside = !inside;
      }
    }
    return inside;
  }
  bool segmentsIntersect(Wtk_GeoPoint p, Wtk_GeoPoint q, Wtk_GeoPoint r, Wtk_GeoPoint s, bool lineOnly) override {
    // Boxes that do not even touch are rejected first. This also settles collinear segments, whose
    // cross products are all 0 and would pass the side tests.
    if (std::max(std::min(p.x, q.x), std::min(r.x, s.x)) > std::min(std::max(p.x, q.x), std::max(r.x, s.x)) ||
        std::max(std::min(p.y, q.y), std::min(r.y, s.y)) > std::min(std::max(p.y, q.y), std::max(r.y, s.y)))
      return false;
    auto straddles = [](double a, double b) { return (a >= 0 && b <= 0) || (a <= 0 && b >= 0); };
    const double d1 = cross(q.x - p.x, q.y - p.y, r.x - p.x, r.y - p.y);
    const double d2 = cross(q.x - p.x, q.y - p.y, s.x - p.x, s.y - p.y);
    if (!straddles(d1, d2)) return false;
    // With lineOnly it is enough that r and s do not lie strictly on the same side of the line
    // through p and q.
    if (lineOnly) return true;
    const double d3 = cross(s.x - r.x, s.y - r.y, p.x - r.x, p.y - r.y);
    const double d4 = cross(s.x - r.x, s.y - r.y, q.x - r.x, q.y - r.y);
    return straddles(d3, d4);
  }

 private:
  void project(Wtk_GeoPoint& p, std::int32_t dx, std::int32_t dy, bool clampToSegment) {
    const double d = lengthSquared(dx, dy);
    if (d == 0) {
      p = {0, 0};
      return;
    }
    double t = dot(p.x, p.y, dx, dy) / d;
    // For p (15, 5) and direction (10, 0), t is 1.5: the line gives (15, 0), while the segment
    // stops at its end (10, 0).
    if (clampToSegment) t = std::clamp(t, 0.0, 1.0);
    p = {trunc32(dx * t), trunc32(dy * t)};
  }
};

}  // namespace

Wtk_Geometry& Wtk_Geometry::instance() {
  static Wtk_Geometry* slot = nullptr;
  return *lazyStatic(slot, [] { return new Wtk_GeometryImpl; });
}

}  // namespace ks
