// The coordinates of a region's record, in 1/100000 of the picture, turned
// into picture pixels when the core builds a unit from it: x values scale
// by the width, y values by the height (64-bit products, truncating), and
// what outlines an area is kept inside the picture. Any thread.
#pragma once

#include <cstdint>

#include "cvcore/schema/ImageProcessRecords.gen.h"

namespace ks {

struct DxVr_Box {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// One coordinate; results beyond 32 bits are held at the limits.
std::int32_t toPicturePixels(std::int32_t value, int extent);

// Sizes, tripwires, seed polygons and the three area lists of the record,
// in place. Returns the box that bounds the analysis areas (the first
// list), the whole picture when that list has none, its edges rounded
// down to multiples of 4. `clipped` is set when an area reached outside
// the picture.
DxVr_Box convertObjDetection(IP_ObjDetectionRec& config, int width, int height, bool& clipped);
// The smallest object and the regions of interest, in place; true when a
// region reached outside the picture.
bool convertSoftMotion(IP_SoftMotionRec& config, int width, int height);

// Whether an area outlines anything: a rectangle, or a polygon of at least
// three points.
bool hasPolygonArea(const IP_RoiRec& roi);

}  // namespace ks
