// Internal to the dewarper: what one view's table builder receives, and
// the builders. Every angle is in degrees unless a field says otherwise.
// Builders write one entry per output pixel of their rectangle and only
// there; they run once per build, never per picture.
#pragma once

namespace ks::dewarp {

struct ViewJob {
  // Builder parameters; their meaning depends on the builder (see ViewBuilders.cpp).
  float p[8] = {};
  double cx = 0, cy = 0;  // lens centre in source pixels
  // Scaling of the results (srcScale / ref, 1 in every use).
  int srcScaleW = 1, srcScaleH = 1, refW = 1, refH = 1;
  // The source window the output rectangle spans (linear and orthographic views).
  int winLeft = 0, winTop = 0, winWidth = 0, winHeight = 0;
  int cols = 0, rows = 0;  // output rectangle
  float* xMap = nullptr;   // entry of the rectangle's top-left pixel
  int xStride = 0;         // bytes between table rows
  float* yMap = nullptr;
  int yStride = 0;
  int lensVariant = 0;     // 1: r = R tan(θ/2) in place of R sin θ

  void put(int i, int j, double x, double y) const;
};

// The gnomonic and rotated-cylinder views: rotation of the view and plane size.
struct SphereView {
  double roll = 0, tilt = 0, pan = 0;  // degrees
  double m = 0;      // plane height (gnomonic) or cylinder height
  double n = 0;      // plane width (gnomonic)
  double span = 0;   // azimuth span in radians (rotated cylinder)
  double azimuth = 0;  // azimuth centre in degrees (rotated cylinder)
  double radius = 0;   // R
};

void buildEquidistant(const ViewJob& job);     // "Linear"
void buildStereographic(const ViewJob& job);   // "Stereographic"
void buildRotatedCopy(const ViewJob& job);     // "Null"
void buildOrthographic(const ViewJob& job);    // "Orthographic" and the presets
void buildRing(const ViewJob& job);            // "Cylindrical" and the presets
void buildEquirectangular(const ViewJob& job);
void buildGnomonic(const ViewJob& job, const SphereView& view);
void buildRotatedCylinder(const ViewJob& job, const SphereView& view);

}  // namespace ks::dewarp
