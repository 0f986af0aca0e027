// Turns a fisheye picture into flat views (panorama strips, perspective
// and equirectangular views) laid out in one output picture: a view
// configuration or a built-in lens preset gives, once, two tables with the
// source x and y of every output pixel; each picture is then remapped
// through them.
//
// Owned by one thread viewer and used on its thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/imaging/Ipp.h"

namespace ks {

class DX_PanoViewRec;

class VideoUndistorter {
 public:
  virtual ~VideoUndistorter() = default;
  // Stores the sizes and sizes both tables to outWidth x outHeight entries.
  virtual void setup(int outWidth, int outHeight, int srcWidth, int srcHeight) = 0;
  // Keeps a copy of the view set and builds every SubView's tables;
  // corrected Pan, Tilt, Zoom and the correction Mask are written back into
  // the CustomView children of `view`.
  virtual void configure(DX_PanoViewRec& view) = 0;
  // 1 "HB1x2CO", 2 "CM2x2", 3 "HB1x3CO"; other values build nothing.
  virtual void preset(int n) = 0;
  virtual void setLensType(const std::string& type) = 0;
  // True when there is no view set yet or its ChgUuid differs.
  virtual bool configChanged(const DX_PanoViewRec& view) = 0;
  // Clears the output, then remaps the 24-bit source into it; pixels whose
  // table entries fall outside the source stay black.
  virtual void remap(const std::uint8_t* src, int srcStride, std::uint8_t* out, int outStride) = 0;

  // What the owner reads and sets between pictures.
  virtual bool enabled() const = 0;
  virtual const std::string& viewSetName() const = 0;
  virtual int presetNumber() const = 0;
  virtual int outWidth() const = 0;
  virtual int outHeight() const = 0;
  virtual int srcWidth() const = 0;
  virtual int srcHeight() const = 0;
  // The number a view set's InterpolationMode holds, taken by
  // interpolationOrNearest (a WARN once per change to a number it refuses),
  // and the kind the remap then uses.
  virtual void setInterpolation(int code) = 0;
  virtual ipp::IppiInterpolation interpolation() const = 0;
  // Bits of the last build: 1 pan, 2 tilt, 4 zoom, 8 rotate corrected.
  virtual int corrections() const = 0;
  // The x table (outWidth x outHeight floats) and the y table.
  virtual const float* xMap() const = 0;
  virtual const float* yMap() const = 0;
};

std::unique_ptr<VideoUndistorter> createVideoUndistorter();

}  // namespace ks
