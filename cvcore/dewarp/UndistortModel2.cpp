/*
 * Fills two float tables with source x and y positions for the output's pixels and redraws
 * pictures through them. setup comes first, since jobFor cuts each rectangle to the output size
 * and hands out pointers into the tables. Then configure builds them from a view record, one
 * sub-view at a time, or setLensType from a named layout. remap makes a plan from the tables when
 * they, the source stride or the interpolation have changed, and runs it on each picture. Building
 * a sub-view also limits its pan, tilt and zoom and writes corrected values back into the caller's
 * record.
 */
#include "cvcore/dewarp/UndistortModel2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "cvcore/base/CvCoreLog.h"
#include "cvcore/dewarp/ViewJob.h"
#include "cvcore/imaging/Interpolation.h"
#include "domainschema/GeometryRecords.gen.h"

namespace ks {

using dewarp::SphereView;
using dewarp::ViewJob;

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;
constexpr std::int64_t kUnits = 100000;  // record coordinates are in 1/100000

// Bits that are or-ed into corrections_ and end up in the record's Mask: a corrected pan and zoom
// give 1 | 4 = 5.
enum Correction : int { kPanCorrected = 1, kTiltCorrected = 2, kZoomCorrected = 4, kRotateCorrected = 8 };

// The lens every preset assumes.
constexpr double kPresetCx = 705, kPresetCy = 528;
// The first two fill the same slots as p1 and the span of a "Cylindrical" sub-view, so a preset
// ring runs from 30 to 30 + 35 = 65.
constexpr float kRingFirstElevation = 30, kRingElevationSpan = 35, kRingRadius = 535;
constexpr float kOrthoFocal = 237, kOrthoScale = 2.2f;

double degrees(double radians) { return radians / kDegree; }

// The product is formed in 64 bits, so it does not overflow an int, and the division truncates:
// 33333 units of 1920 give 639, not 640.
int fraction(int whole, std::int64_t units) { return static_cast<int>(whole * units / kUnits); }

// Limits v to [lo, hi], setting `bit` in `corrections` when it moves.
void limit(double& v, double lo, double hi, int bit, int& corrections) {
  // The lower bound is tested first, and a value equal to a bound sets no bit. Callers must pass
  // lo <= hi; with crossed bounds the result depends on which side v started.
  if (v < lo) {
    v = lo;
    corrections |= bit;
  } else if (v > hi) {
    v = hi;
    corrections |= bit;
  }
}

// Into 0..360 by one turn either way.
void wrapOnce(double& v, int bit, int& corrections) {
  // 370 becomes 10 and -30 becomes 330, while 0 and 360 both stay as they are and set no bit.
  if (v > 360) {
    v -= 360;
    corrections |= bit;
  } else if (v < 0) {
    v += 360;
    corrections |= bit;
  }
}

}  // namespace

UndistortModel2::UndistortModel2() = default;
UndistortModel2::~UndistortModel2() = default;

std::unique_ptr<VideoUndistorter> createVideoUndistorter() { return std::make_unique<UndistortModel2>(); }

void UndistortModel2::setup(int outWidth, int outHeight, int srcWidth, int srcHeight) {
  outWidth_ = std::max(0, outWidth);
  outHeight_ = std::max(0, outHeight);
  srcWidth_ = std::max(0, srcWidth);
  srcHeight_ = std::max(0, srcHeight);
  refWidth_ = srcWidth_;
  refHeight_ = srcHeight_;
  // resize keeps the entries already there, so after a change of size the tables hold nothing
  // useful until configure or setLensType fills them again.
  maps_.resize(2 * tableSize(), 0.f);
  planStale_ = true;
}

bool UndistortModel2::configChanged(const DX_PanoViewRec& view) {
  // Only the change id is compared: a record edited without a new ChgUuid counts as unchanged.
  // Before the first configure the answer is true.
  return !configuration_ || configuration_->ChgUuid != view.ChgUuid;
}

bool UndistortModel2::jobFor(int left, int top, int cols, int rows, ViewJob& job) {
  // A rectangle reaching past the output is cut to it: the tables have no room beyond.
  left = std::clamp(left, 0, outWidth_);
  top = std::clamp(top, 0, outHeight_);
  // Uses the left already limited above: at an output width of 1280, left 1000 with 400 columns
  // keeps 280. A rectangle with nothing left returns false before job is touched.
  cols = std::clamp(cols, 0, outWidth_ - left);
  rows = std::clamp(rows, 0, outHeight_ - top);
  if (cols <= 0 || rows <= 0) return false;
  const std::size_t first = static_cast<std::size_t>(top) * outWidth_ + left;
  job.cols = cols;
  job.rows = rows;
  // maps_ holds the whole x table followed by the whole y table, so both pointers use the same
  // offset: at width 1280, top 2 and left 10 start at entry 2570. The strides are in bytes and
  // span a full output row, which lets sub-views lie side by side.
  job.xMap = maps_.data() + first;
  job.yMap = maps_.data() + tableSize() + first;
  job.xStride = job.yStride = outWidth_ * static_cast<int>(sizeof(float));
  // At least 1, so a source size of 0 from setup does not reach the table builders as a zero
  // scale.
  job.srcScaleW = job.refW = std::max(1, refWidth_);
  job.srcScaleH = job.refH = std::max(1, refHeight_);
  return true;
}

void UndistortModel2::configure(DX_PanoViewRec& view) {
  // Cloned before the loop, because buildSubView may write corrected values into the caller's
  // view.
  configuration_ = view.clone();
  enabled_ = true;
  viewSetName_ = view.PanoView;
  // Cleared once, ahead of the loop; buildSubView only adds bits.
  corrections_ = 0;
  planStale_ = true;
  for (Pano_SubViewRec* sub : view.SubView)
    if (sub) buildSubView(*sub);
}

void UndistortModel2::buildSubView(Pano_SubViewRec& sub) {
  const int srcW = srcWidth_, srcH = srcHeight_;
  const double cx = srcW * sub.cx / kUnits, cy = srcH * sub.cy / kUnits, rw = srcW * sub.rw / kUnits;
  const DX_CustomViewRec* custom = sub.CustomView.get();
  double pan = custom ? custom->Pan : 0, tilt = custom ? custom->Tilt : 0;
  double rotate = custom ? custom->Rotate : 0, zoom = custom ? custom->Zoom : 1;
  const double p1 = sub.Param1, p2 = sub.Param2, p3 = sub.Param3, p4 = sub.Param4, p5 = sub.Param5,
               p6 = sub.Param6, p7 = sub.Param7;
  const std::string& algorithm = sub.Algorithm;
  // The names ending in "S" take the R tan(θ/2) lens.
  const bool variant = !algorithm.empty() && algorithm.back() == 'S';

  ViewJob job;
  // A sub-view without area does not end the function: its limits are still worked out and written
  // back, and only the table building is skipped.
  const bool hasArea = jobFor(fraction(outWidth_, sub.x), fraction(outHeight_, sub.y), fraction(outWidth_, sub.w),
                              fraction(outHeight_, sub.h), job);
  job.cx = cx;
  job.cy = cy;
  job.lensVariant = variant ? 1 : 0;
  // The source window of the linear and orthographic views, centred.
  job.winWidth = fraction(srcW, sub.w);
  job.winHeight = fraction(srcH, sub.h);
  // For a source 1280 wide and a sub-view of half its width, the window is 640 wide and starts at
  // 640 - 320 = 320.
  job.winLeft = srcW / 2 - job.winWidth / 2;
  job.winTop = srcH / 2 - job.winHeight / 2;

  if (algorithm == "Linear" || algorithm == "Stereographic") {
    job.p[0] = float(p1);
    job.p[1] = float(p2);
    // Pan and tilt are added to a centre in source pixels, so here they are pixel shifts, not
    // angles.
    if (algorithm == "Stereographic") job.cx = cx + pan, job.cy = cy + tilt;
    if (hasArea) algorithm == "Linear" ? dewarp::buildEquidistant(job) : dewarp::buildStereographic(job);
  } else if (algorithm == "Null") {
    job.p[0] = float(p7);
    job.winLeft = job.winTop = 0;
    job.winWidth = srcW;
    job.winHeight = srcH;
    if (hasArea) dewarp::buildRotatedCopy(job);
  } else if (algorithm == "Orthographic") {
    if (zoom > 5) zoom = 5, corrections_ |= kZoomCorrected;
    if (rw > 0) {
      // The least zoom at which the window fits the lens circle, so that the bounds below cannot
      // cross: a 1280 window with rw 500 needs 1280 / 1000 = 1.28. It is applied after the cap of
      // 5 and may exceed it.
      const double least = std::max(job.winWidth / (2 * rw), job.winHeight / (2 * rw));
      if (zoom < least) zoom = least, corrections_ |= kZoomCorrected;
    }
    if (p3 != 0) {
      const double s = rw * zoom;
      double offsetX = p3 * pan, offsetY = p3 * tilt;
      // p3 turns pan into a source offset, and the window must stay inside cx ± s. With cx 640, rw
      // 500, winLeft 0 and a 1280 window, zoom 2 gives s = 1000 and allows -360 to 360, while zoom
      // 1.28 allows only 0. The outer test on p3 keeps the divisions back to pan and tilt defined.
      limit(offsetX, cx - s - job.winLeft, cx + s - job.winWidth - job.winLeft, kPanCorrected, corrections_);
      limit(offsetY, cy - s - job.winTop, cy + s - job.winHeight - job.winTop, kTiltCorrected, corrections_);
      pan = offsetX / p3;
      tilt = offsetY / p3;
    }
    // A zoom of 0 would divide by 0; the view then shows the lens unscaled.
    job.p[0] = float(p1);
    job.p[1] = float(p2 * srcW / 1280);
    job.p[4] = zoom > 0 ? float(zoom) : 1.f;
    job.p[5] = float(pan);
    job.p[6] = float(tilt);
    job.p[7] = float(p3);
    if (hasArea) dewarp::buildOrthographic(job);
  } else if (algorithm == "Gnomonical" || algorithm == "GnomonicalS" || algorithm == "Gnomonical2" ||
             algorithm == "Gnomonical2S") {
    wrapOnce(rotate, kRotateCorrected, corrections_);
    limit(pan, -90, 90, kPanCorrected, corrections_);
    // n is kept in 0.25 to 2 and zoom is recomputed to match: p4 = 1 with zoom 5 gives 0.2, so n
    // becomes 0.25 and zoom 4. With p4 = 0 the new zoom is 0 too, which is why the next division
    // tests for it.
    double n = p4 / zoom;
    if (n < 0.25) {
      n = 0.25, zoom = 4 * p4, corrections_ |= kZoomCorrected;
    } else if (n > 2) {
      n = 2, zoom = p4 / 2, corrections_ |= kZoomCorrected;
    }
    const double m = p3 / (zoom != 0 ? zoom : 1) * srcH / std::max(1, srcW);
    double viewTilt = p2 + tilt, viewPan = pan + p5;
    limit(viewTilt, -90, 90, kTiltCorrected, corrections_);
    limit(viewPan, p6 - 90, 90 - p6, kPanCorrected, corrections_);
    // Keeps the view's edge, not just its centre, within 90 - p6: m = 2 has a half angle of
    // atan(1) = 45 degrees, so with p6 = 5 the centre may tilt to ±40. The pan limit does the same
    // with n.
    const double a = 90 - degrees(std::atan(m / 2)) - p6;
    limit(viewTilt, -a, a, kTiltCorrected, corrections_);
    const double b = 90 - degrees(std::atan(n / 2)) - p6;
    limit(viewPan, -b, b, kPanCorrected, corrections_);
    // The limits worked on the sums with p2 and p5; the record holds only the user's part, so the
    // fixed part is taken off again.
    tilt = viewTilt - p2;
    pan = viewPan - p5;
    SphereView sphere;
    sphere.roll = rotate + p7 + p1;
    sphere.tilt = viewTilt;
    sphere.pan = viewPan;
    sphere.m = m;
    sphere.n = n;
    sphere.radius = rw / std::cos(p6 * kDegree);
    if (hasArea) dewarp::buildGnomonic(job, sphere);
  } else if (algorithm == "Cylindrical" || algorithm == "CylindricalS") {
    if (zoom > 3) {
      zoom = 3, corrections_ |= kZoomCorrected;
    } else if (zoom <= 0) {
      zoom = 0.0001, corrections_ |= kZoomCorrected;
    }
    double span = p2 / zoom;
    // Zooming shrinks the span around its middle: p2 = 35 at zoom 2 gives a span of 17.5 and, with
    // no tilt, an offset of 8.75.
    double offset = (p2 - span) / 2 + tilt;
    // The span is too tall for what lies above p1, so it is cut and zoom follows: p1 = 30, p2 =
    // 35, p6 = 0 and zoom 0.5 ask for 70, get 60, and zoom becomes 35 / 60, about 0.58. The offset
    // then fits exactly, so the checks below change nothing.
    if (p1 + span > 90 - p6) {
      span = 90 - p1 - p6;
      offset = p6;
      if (span != 0) zoom = p2 / span;
      corrections_ |= kTiltCorrected | kZoomCorrected;
    }
    if (offset < p6) {
      offset = p6, corrections_ |= kTiltCorrected;
    } else if (p1 + span + offset > 90) {
      offset = 90 - span - p1, corrections_ |= kTiltCorrected;
    }
    // Undoes the centring above, so that the stored tilt yields this offset when the record is
    // read again.
    tilt = offset - (p2 - span) / 2;
    wrapOnce(pan, kPanCorrected, corrections_);
    job.p[0] = float(p1);
    job.p[1] = float(span);
    // The start azimuth puts the middle of the view at p3 + pan: p3 = 90, pan = 0, p4 = 120 and
    // zoom 2 start at 60 and span 60.
    job.p[4] = float(p3 + pan - p4 / zoom / 2);
    job.p[5] = float(p4 / zoom);
    job.p[6] = float(rw / std::cos(p6 * kDegree));
    job.p[7] = float(offset);
    if (hasArea) dewarp::buildRing(job);
  } else if (algorithm == "Cylindrical2" || algorithm == "Cylindrical2S") {
    limit(zoom, 0.3, 3, kZoomCorrected, corrections_);
    wrapOnce(rotate, kRotateCorrected, corrections_);
    limit(pan, -90, 90, kPanCorrected, corrections_);
    // Here the span is in radians, unlike pan and p6. With p4 = 2, p6 = 0 and zoom 0.5 it would be
    // 4, so it is cut to pi, pan returns to 0 and zoom becomes about 0.64.
    double span = p4 / zoom;
    const double widest = std::numbers::pi - 2 * p6 * kDegree;
    if (span > widest) {
      span = widest, pan = 0;
      if (span > 0) zoom = p4 / span;
      corrections_ |= kPanCorrected | kZoomCorrected;
    }
    const double half = degrees(span) / 2;
    // Only the edge on the side of the pan can leave the range, so the other bound is pan itself
    // and never acts. A span of 2 radians has a half of about 57.3 degrees, which with p6 = 0
    // limits a pan of 50 to about 32.7.
    if (pan > 0)
      limit(pan, pan, 90 - half - p6, kPanCorrected, corrections_);
    else
      limit(pan, p6 + half - 90, pan, kPanCorrected, corrections_);
    const double m = p3 / zoom * srcH / std::max(1, srcW);
    double viewTilt = p2 + tilt;
    limit(viewTilt, -90, 90, kTiltCorrected, corrections_);
    const double c = 90 - degrees(std::atan(m / 2));
    limit(viewTilt, -c, c, kTiltCorrected, corrections_);
    tilt = viewTilt - p2;
    SphereView sphere;
    sphere.roll = rotate + p7 + p1;
    sphere.tilt = viewTilt;
    sphere.pan = p5;
    // The user's pan moves the view along the cylinder, while p5 turns the cylinder itself; they
    // are not summed as in the gnomonic views.
    sphere.azimuth = pan;
    sphere.m = m;
    sphere.span = span;
    sphere.radius = rw / std::cos(p6 * kDegree);
    if (hasArea) dewarp::buildRotatedCylinder(job, sphere);
  } else if (algorithm == "Equirectangular" || algorithm == "EquirectangularS") {
    limit(zoom, 1, 5, kZoomCorrected, corrections_);
    const double zh = rw * std::cos(p6 * kDegree);
    auto angle = [&](double extent) { return rw > 0 ? degrees(std::asin(std::clamp(extent / rw, -1.0, 1.0))) : 0.0; };
    // The visible angles end at the lens circle or at the picture's edge, whichever is nearer: rw
    // 500 and cx 250 give asin(-0.5) = -30 degrees on the left.
    const double lambdaMin = angle(-std::min(zh, cx)), lambdaMax = angle(std::min(zh, srcW - cx));
    const double betaMin = angle(-std::min(zh, cy)), betaMax = angle(std::min(zh, srcH - cy));
    const double s = std::max(job.cols, job.rows) / 2.0;
    if (s > 0) {
      // Half extents in degrees; the longer side covers 180 at zoom 1. An output of 1280x640 gives
      // hw 90 and hh 45, and zoom 2 halves both.
      double hw = (job.cols / 2.0) / (zoom * s) * 90, hh = (job.rows / 2.0) / (zoom * s) * 90;
      if ((2 * hw > lambdaMax - lambdaMin || 2 * hh > betaMax - betaMin) && lambdaMax > lambdaMin &&
          betaMax > betaMin) {
        // Zooms in until the view just fits the visible range: 1280x640 over -30 to 90 across and
        // 180 down needs max(1.5, 0.5) = 1.5. Then hw is 60, and a pan of 0 moves to 30 below.
        // Without this step the pan and tilt checks could not satisfy both edges.
        zoom = std::max((job.cols / s) * 90 / (lambdaMax - lambdaMin), (job.rows / s) * 90 / (betaMax - betaMin));
        corrections_ |= kZoomCorrected;
        hw = (job.cols / 2.0) / (zoom * s) * 90;
        hh = (job.rows / 2.0) / (zoom * s) * 90;
      }
      if (pan - hw < lambdaMin) {
        pan = lambdaMin + hw, corrections_ |= kPanCorrected;
      } else if (pan + hw > lambdaMax) {
        pan = lambdaMax - hw, corrections_ |= kPanCorrected;
      }
      if (tilt - hh < betaMin) {
        tilt = betaMin + hh, corrections_ |= kTiltCorrected;
      } else if (tilt + hh > betaMax) {
        tilt = betaMax - hh, corrections_ |= kTiltCorrected;
      }
    }
    job.p[0] = float(pan);
    job.p[1] = float(tilt);
    job.p[2] = float(zoom);
    job.p[3] = float(p7);
    job.p[4] = float(cx);
    job.p[5] = float(cy);
    job.p[6] = float(rw);
    if (hasArea) dewarp::buildEquirectangular(job);
  } else {
    LOG4CPLUS_WARN(winToolkitLogger(), "[pano] Undistort error: Unknown algorithm, " << algorithm);
    // Returning here leaves the caller's record and this area's table entries as they were. Later
    // sub-views are still built, but with enabled_ false none of them writes corrections back.
    enabled_ = false;
    return;
  }

  // Tells the caller which values the view really uses, creating the custom record when the
  // sub-view had none.
  if (corrections_ != 0 && enabled_) {
    if (!sub.CustomView) sub.CustomView.reset(newDX_CustomViewRec());
    sub.CustomView->Pan = pan;
    sub.CustomView->Tilt = tilt;
    sub.CustomView->Zoom = zoom;
    sub.CustomView->Mask = corrections_;
  }
}

void UndistortModel2::preset(int n) {
  preset_ = n;
  static const char* const kLensTypes[] = {"HB1x2CO", "CM2x2", "HB1x3CO"};
  // Other numbers are only remembered; tables and view set name stay as they were.
  if (n >= 1 && n <= 3) setLensType(kLensTypes[n - 1]);
}

void UndistortModel2::setLensType(const std::string& type) {
  enabled_ = true;
  viewSetName_ = type;
  planStale_ = true;
  const int w = outWidth_, h = outHeight_;
  auto ring = [&](int left, int top, int cols, int rows, float firstAzimuth, float span) {
    ViewJob job;
    if (!jobFor(left, top, cols, rows, job)) return;
    job.cx = kPresetCx;
    job.cy = kPresetCy;
    job.p[0] = kRingFirstElevation;
    job.p[1] = kRingElevationSpan;
    job.p[4] = firstAzimuth;
    job.p[5] = span;
    job.p[6] = kRingRadius;
    job.p[7] = 0;
    dewarp::buildRing(job);
  };
  auto ortho = [&](int left, int top, int cols, int rows, int winLeft, int winTop, int winWidth, int winHeight) {
    ViewJob job;
    if (!jobFor(left, top, cols, rows, job)) return;
    job.cx = kPresetCx;
    job.cy = kPresetCy;
    job.p[0] = kOrthoFocal;
    job.p[1] = kOrthoScale;
    // The presets give no zoom: the lens is shown unscaled.
    job.p[4] = 1.f;
    job.winLeft = winLeft, job.winTop = winTop, job.winWidth = winWidth, job.winHeight = winHeight;
    dewarp::buildOrthographic(job);
  };
  if (type == "HB1x2CO") {
    // The upper half shows the middle half of the source, rows 240 to 719 of 960; the ring below
    // runs from azimuth -90 to 30.
    ortho(0, 0, w, h / 2, 0, srcHeight_ / 4, srcWidth_, srcHeight_ / 2);
    ring(0, h / 2, w, h / 2, -90, 120);
  } else if (type == "CM2x2") {
    // k counts row by row: k = 3 is the lower right quarter and starts at azimuth 270.
    for (int k = 0; k < 4; ++k) ring((k % 2) * (w / 2), (k / 2) * (h / 2), w / 2, h / 2, k * 90.f, 60);
  } else if (type == "HB1x3CO") {
    // Six tiles of 60 degrees in two rows go once round the lens: k = 4 is the middle of the
    // second row, from azimuth 240. The third row is the orthographic view.
    for (int k = 0; k < 6; ++k) ring((k % 3) * (w / 3), (k / 3) * (h / 3), w / 3, h / 3, k * 60.f, 60);
    ortho(0, 2 * (h / 3), w, h / 3, 0, srcHeight_ / 3, srcWidth_, srcHeight_ / 3);
  } else {
    LOG4CPLUS_WARN(winToolkitLogger(), "[pano] Undistort error: Unknown lens type, " << type);
    enabled_ = false;
  }
}

void UndistortModel2::setInterpolation(int code) {
  // The viewer sets its view set's number before every picture.
  if (code == interpolationCode_) return;
  // No stale mark is needed, since remap compares the plan's own mode with interpolation_.
  interpolationCode_ = code;
  interpolation_ = interpolationOrNearest(code, "[pano] remap");
}

void UndistortModel2::remap(const std::uint8_t* src, int srcStride, std::uint8_t* out, int outStride) {
  if (!out || outWidth_ <= 0 || outHeight_ <= 0 || outStride < outWidth_ * 3) return;
  // Cleared first so that pixels the plan does not write come out black; bytes past three per
  // pixel in a row are left alone.
  for (int y = 0; y < outHeight_; ++y)
    std::memset(out + static_cast<std::ptrdiff_t>(y) * outStride, 0, static_cast<std::size_t>(outWidth_) * 3);
  const ipp::IppiInterpolation mode = interpolation_;
  if (planStale_ || plan_.interpolation() != mode || planStride_ != srcStride) {
    // Both are recorded before the build, so a failed one is not requested again by the stale mark
    // or the stride on every picture.
    planStale_ = false;
    planStride_ = srcStride;
    const ipp::IppStatus st = plan_.build({srcWidth_, srcHeight_}, srcStride, {0, 0, srcWidth_, srcHeight_},
                                          xMap(), outWidth_ * 4, yMap(), outWidth_ * 4, {outWidth_, outHeight_}, mode);
    if (st != ipp::ippStsNoErr)
      LOG4CPLUS_WARN(winToolkitLogger(), "[pano] remap error: " << st << " (source " << srcWidth_ << "x" << srcHeight_
                                                                << ", stride " << srcStride << ")");
  }
  // With an empty plan the output stays the black picture cleared above.
  if (!plan_.empty()) plan_.run(src, out, outStride);
}

}  // namespace ks
