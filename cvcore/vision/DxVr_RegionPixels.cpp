#include "cvcore/vision/DxVr_RegionPixels.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "cvcore/vision/DxVr_Saturating.h"

namespace ks {
namespace {

constexpr std::int64_t kCoordinateUnits = 100000;

// `v` kept within 0 to extent; `clipped` set when it was not.
std::int32_t inside(std::int32_t v, int extent, bool& clipped) {
  const std::int32_t kept = std::clamp(v, 0, extent);
  clipped = clipped || kept != v;
  return kept;
}

void convertPoint(PointRec& p, int width, int height) {
  p.x = toPicturePixels(p.x, width);
  p.y = toPicturePixels(p.y, height);
}

// A rectangle whose corners come in any order is the same rectangle: the
// masks, the box and the overlap test all need left <= right.
void convertArea(IP_RoiRec& roi, int width, int height, bool& clipped) {
  if (roi.Rectangle) {
    RectangleRec& r = *roi.Rectangle;
    r.Left = inside(toPicturePixels(r.Left, width), width, clipped);
    r.Right = inside(toPicturePixels(r.Right, width), width, clipped);
    r.Top = inside(toPicturePixels(r.Top, height), height, clipped);
    r.Bottom = inside(toPicturePixels(r.Bottom, height), height, clipped);
    if (r.Right < r.Left) std::swap(r.Left, r.Right);
    if (r.Bottom < r.Top) std::swap(r.Top, r.Bottom);
  }
  if (roi.Polygon && roi.Polygon->Point.size() >= 3)
    for (PointRec* p : roi.Polygon->Point)
      if (p) {
        p->x = inside(toPicturePixels(p->x, width), width, clipped);
        p->y = inside(toPicturePixels(p->y, height), height, clipped);
      }
}

void widen(DxVr_Box& box, std::int32_t x, std::int32_t y) {
  box.left = std::min(box.left, x);
  box.right = std::max(box.right, x);
  box.top = std::min(box.top, y);
  box.bottom = std::max(box.bottom, y);
}

}  // namespace

std::int32_t toPicturePixels(std::int32_t value, int extent) {
  return clampToInt32(static_cast<std::int64_t>(value) * extent / kCoordinateUnits);
}

bool hasPolygonArea(const IP_RoiRec& roi) { return roi.Polygon && roi.Polygon->Point.size() >= 3; }

DxVr_Box convertObjDetection(IP_ObjDetectionRec& config, int width, int height, bool& clipped) {
  if (config.ObjSize) convertPoint(*config.ObjSize, width, height);
  if (config.ObjSizeMax) convertPoint(*config.ObjSizeMax, width, height);
  for (IP_TripwireRec* t : config.Tripwire) {
    if (!t) continue;
    t->x1 = toPicturePixels(t->x1, width);
    t->y1 = toPicturePixels(t->y1, height);
    t->x2 = toPicturePixels(t->x2, width);
    t->y2 = toPicturePixels(t->y2, height);
    t->x3 = toPicturePixels(t->x3, width);
    t->y3 = toPicturePixels(t->y3, height);
    t->x4 = toPicturePixels(t->x4, width);
    t->y4 = toPicturePixels(t->y4, height);
  }
  // The seed contours stay inside the picture too: a contour is seeded
  // with a node every few pixels of its outline, so one drawn far outside
  // would cost without end and could never reach the picture's edges.
  for (PolygonRec* polygon : config.Polygon)
    if (polygon)
      for (PointRec* p : polygon->Point)
        if (p) {
          p->x = inside(toPicturePixels(p->x, width), width, clipped);
          p->y = inside(toPicturePixels(p->y, height), height, clipped);
        }
  for (RecordList<IP_RoiRec>* list : {&config.Roi, &config.MissingRoi, &config.ForeignRoi})
    for (IP_RoiRec* roi : *list)
      if (roi) convertArea(*roi, width, height, clipped);

  DxVr_Box box{width, height, 0, 0};
  for (IP_RoiRec* roi : config.Roi) {
    if (!roi) continue;
    if (roi->Rectangle) {
      widen(box, roi->Rectangle->Left, roi->Rectangle->Top);
      widen(box, roi->Rectangle->Right, roi->Rectangle->Bottom);
    } else if (hasPolygonArea(*roi)) {
      for (PointRec* p : roi->Polygon->Point)
        if (p) widen(box, p->x, p->y);
    }
  }
  // No area at all leaves the box inside out: swapped, it is the picture.
  if (box.right < box.left) std::swap(box.left, box.right);
  if (box.bottom < box.top) std::swap(box.top, box.bottom);
  box.left &= ~3;
  box.top &= ~3;
  box.right &= ~3;
  box.bottom &= ~3;
  return box;
}

bool convertSoftMotion(IP_SoftMotionRec& config, int width, int height) {
  if (config.ObjSize) convertPoint(*config.ObjSize, width, height);
  bool clipped = false;
  for (IP_RoiRec* roi : config.Roi)
    if (roi) convertArea(*roi, width, height, clipped);
  return clipped;
}

}  // namespace ks
