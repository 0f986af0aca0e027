// 2-D vector, projection, rectangle, polygon and segment tests on integer
// pixel coordinates, computed in double precision; integer results are
// truncated toward zero. A data-free process-wide singleton (`instance`,
// created on first use under the static-initialisation lock). Any thread.
#pragma once

#include <cstdint>

namespace ks {

struct Wtk_GeoPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct Wtk_GeoRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

class Wtk_Geometry {
 public:
  static Wtk_Geometry& instance();

  virtual ~Wtk_Geometry() = default;
  // Of two non-zero vectors.
  virtual double cosAngle(std::int32_t ax, std::int32_t ay, std::int32_t bx, std::int32_t by) = 0;
  virtual double sinAngle(std::int32_t ax, std::int32_t ay, std::int32_t bx, std::int32_t by) = 0;
  virtual void rotate(Wtk_GeoPoint& point, double cosine, double sine) = 0;
  // Onto the line through the origin with that direction; a zero direction gives (0, 0).
  virtual void projectOnLine(Wtk_GeoPoint& point, std::int32_t dx, std::int32_t dy) = 0;
  // The nearest point of the segment from the origin to (dx, dy).
  virtual void projectOnSegment(Wtk_GeoPoint& point, std::int32_t dx, std::int32_t dy) = 0;
  // The nearest point of the segment a-b; returns the squared distance moved.
  virtual double nearestOnSegment(Wtk_GeoPoint& point, std::int32_t ax, std::int32_t ay, std::int32_t bx,
                                  std::int32_t by) = 0;
  // a0·a3 − a1·a2.
  virtual double cross(std::int32_t a0, std::int32_t a1, std::int32_t a2, std::int32_t a3) = 0;
  virtual double dotF(double ax, double ay, double bx, double by) = 0;
  virtual double dot(std::int32_t ax, std::int32_t ay, std::int32_t bx, std::int32_t by) = 0;
  virtual std::int32_t length(std::int32_t x, std::int32_t y) = 0;
  virtual double lengthSquared(std::int32_t x, std::int32_t y) = 0;
  virtual void quadBounds(Wtk_GeoRect& bounds, const Wtk_GeoPoint points[4]) = 0;
  // r becomes the intersection; true when it is not empty.
  virtual bool intersectRects(Wtk_GeoRect& r, const Wtk_GeoRect& s) = 0;
  // Even-odd rule with half-open edges; fewer than two points: false.
  virtual bool pointInPolygon(Wtk_GeoPoint point, const Wtk_GeoPoint* points, int count) = 0;
  // Whether segment r-s meets segment p-q (touching ends count); with
  // lineOnly, whether r-s meets the line through p and q within the boxes.
  virtual bool segmentsIntersect(Wtk_GeoPoint p, Wtk_GeoPoint q, Wtk_GeoPoint r, Wtk_GeoPoint s, bool lineOnly) = 0;
};

}  // namespace ks
