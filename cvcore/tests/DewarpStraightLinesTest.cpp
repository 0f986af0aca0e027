// Every view of the dewarper straightens what its lens model bends: a
// synthetic fisheye of a line grid is rendered from the lens law itself
// (independently of the table builders), dewarped, and each line found in
// the output must lie on a straight line within a pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "cvcore/dewarp/VideoUndistorter.h"
#include "domainschema/GeometryRecords.gen.h"

namespace ks {
namespace {

constexpr double kDeg = std::numbers::pi / 180.0;
constexpr int kSrc = 480;                 // square source
constexpr double kCentre = kSrc / 2.0;    // lens centre
constexpr double kRadius = 220;           // image circle
constexpr int kOutW = 320, kOutH = 240;

// A source point -> the value of the line-family parameter there, or none
// where the lens shows nothing (outside the circle).
using Parameter = std::function<std::optional<double>(double dx, double dy)>;

// Bright lines (255 at the centre, a triangle of half-width `half`) where
// the parameter is a multiple of `step`, on black; 3x3 supersampled.
std::vector<std::uint8_t> renderFisheye(const Parameter& param, double step, double half) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kSrc) * kSrc * 3, 0);
  for (int y = 0; y < kSrc; ++y)
    for (int x = 0; x < kSrc; ++x) {
      double sum = 0;
      for (int sy = 0; sy < 3; ++sy)
        for (int sx = 0; sx < 3; ++sx) {
          const double dx = x + (sx + 0.5) / 3 - 0.5 - kCentre, dy = y + (sy + 0.5) / 3 - 0.5 - kCentre;
          if (std::hypot(dx, dy) >= kRadius) continue;
          const std::optional<double> p = param(dx, dy);
          if (!p || !std::isfinite(*p)) continue;
          const double off = std::abs(*p - step * std::round(*p / step));
          sum += std::max(0.0, 1 - off / half);
        }
      const auto v = static_cast<std::uint8_t>(std::lround(255 * sum / 9));
      std::uint8_t* px = &rgb[(static_cast<std::size_t>(y) * kSrc + x) * 3];
      px[0] = px[1] = px[2] = v;
    }
  return rgb;
}

struct Fit {
  int lines = 0;
  double worst = 0;  // largest distance of a centroid from its line's fit
};

// Lines running down the picture (or across, `across`): per row the
// peaks of bright runs, chained from row to row, each chain fitted by
// least squares. Only the middle 80 % of the picture is looked at.
Fit straightness(const std::vector<std::uint8_t>& out, bool across) {
  const int along = across ? kOutW : kOutH, width = across ? kOutH : kOutW;
  auto at = [&](int a, int b) { return across ? out[(static_cast<std::size_t>(b) * kOutW + a) * 3] : out[(static_cast<std::size_t>(a) * kOutW + b) * 3]; };
  struct Chain {
    std::vector<std::pair<double, double>> pts;
    int lastRow = -10;
  };
  std::vector<Chain> chains;
  const int first = along / 10, last = along - along / 10;
  for (int a = first; a < last; ++a) {
    for (int b = width / 10; b < width - width / 10; ++b) {
      if (at(a, b) < 96) continue;
      // The run's peak, refined by a parabola through it and its
      // neighbours: a view that magnifies one side of a line more than the
      // other moves a centroid, never the peak.
      int e = b, peak = b;
      for (; e < width && at(a, e) >= 32; ++e)
        if (at(a, e) > at(a, peak)) peak = e;
      b = e;
      if (peak == 0 || peak + 1 >= width) continue;
      const double l = at(a, peak - 1), m = at(a, peak), r = at(a, peak + 1);
      // A run cut by the margin has its peak at an end: not a whole line.
      if (l > m || r > m || l - 2 * m + r >= 0) continue;
      const double centre = peak + 0.5 * (l - r) / (l - 2 * m + r);
      Chain* best = nullptr;
      for (Chain& c : chains)
        if (c.lastRow >= a - 2 && std::abs(c.pts.back().second - centre) < 3 && (!best || c.lastRow > best->lastRow))
          best = &c;
      if (!best) best = &chains.emplace_back();
      best->pts.emplace_back(a, centre);
      best->lastRow = a;
    }
  }
  Fit fit;
  for (const Chain& c : chains) {
    if (c.pts.size() < static_cast<std::size_t>((last - first) / 2)) continue;
    double n = 0, sa = 0, sb = 0, saa = 0, sab = 0;
    for (auto [a, b] : c.pts) n += 1, sa += a, sb += b, saa += a * a, sab += a * b;
    const double slope = (n * sab - sa * sb) / (n * saa - sa * sa), cut = (sb - slope * sa) / n;
    for (auto [a, b] : c.pts)
      fit.worst = std::max(fit.worst, std::abs(b - (cut + slope * a)) / std::sqrt(1 + slope * slope));
    ++fit.lines;
  }
  return fit;
}

struct Case {
  const char* algorithm;
  // SubView settings beyond the lens centre and radius.
  double param[7];
  double pan, tilt, zoom;
  Parameter down, across;  // the two line families
  double downStep, downHalf, acrossStep, acrossHalf;
};

// Angle from the axis of a source offset, by the lens law r = R sin θ (or
// R tan(θ/2) for the "S" views).
double thetaOf(double r, bool tangent) {
  return tangent ? 2 * std::atan(r / kRadius) : std::asin(std::min(1.0, r / kRadius));
}

// Rectilinear plane coordinates for a radial law r(θ) given by its inverse.
Parameter planeCoordinate(int axis, const std::function<double(double)>& theta, double focal) {
  return [=](double dx, double dy) -> std::optional<double> {
    const double r = std::hypot(dx, dy);
    if (r < 1e-9) return 0.0;
    const double t = theta(r);
    if (t >= 85 * kDeg) return std::nullopt;
    return (axis == 0 ? dx : dy) / r * focal * std::tan(t);
  };
}

std::vector<Case> cases() {
  std::vector<Case> all;
  // Equidistant, stereographic and orthographic views: p0 = 150, lens
  // scale chosen so that the image circle is 90 degrees.
  const double f = 150;
  const double eqScale = kRadius / (f * std::numbers::pi / 2);
  auto eqTheta = [=](double r) { return r / (eqScale * f); };
  all.push_back({"Linear", {f, eqScale}, 0, 0, 1, planeCoordinate(0, eqTheta, f), planeCoordinate(1, eqTheta, f), 40, 2.5, 40, 2.5});
  const double stScale = kRadius / (2 * f);
  auto stTheta = [=](double r) { return 2 * std::atan(r / (2 * stScale * f)); };
  all.push_back({"Stereographic", {f, stScale}, 0, 0, 1, planeCoordinate(0, stTheta, f), planeCoordinate(1, stTheta, f), 40, 2.5, 40, 2.5});
  auto orTheta = [=](double r) { return std::asin(std::min(1.0, r / kRadius)); };
  all.push_back({"Orthographic", {f, kRadius / f * 1280 / kSrc, 0}, 0, 0, 1, planeCoordinate(0, orTheta, f),
                 planeCoordinate(1, orTheta, f), 40, 2.5, 40, 2.5});
  // The rotated copy turns a straight grid by 20 degrees.
  const double phi = 20 * kDeg;
  all.push_back({"Null", {0, 0, 0, 0, 0, 0, 20}, 0, 0, 1,
                 [=](double dx, double dy) -> std::optional<double> { return std::cos(phi) * dx + std::sin(phi) * dy; },
                 [=](double dx, double dy) -> std::optional<double> { return -std::sin(phi) * dx + std::cos(phi) * dy; },
                 40, 2.5, 40, 2.5});
  // Gnomonic views of the plane across the lens axis, panned and tilted.
  for (const char* name : {"Gnomonical", "GnomonicalS", "Gnomonical2", "Gnomonical2S"}) {
    const bool s = std::string(name).back() == 'S';
    auto theta = [=](double r) { return thetaOf(r, s); };
    all.push_back({name, {0, 10, 0.9, 1.2, 5, 0, 0}, 0, 0, 1, planeCoordinate(0, theta, 1), planeCoordinate(1, theta, 1),
                   0.12, 0.012, 0.12, 0.012});
  }
  // Ring views: lines of one azimuth and circles of one radius.
  for (const char* name : {"Cylindrical", "CylindricalS"}) {
    all.push_back({name, {20, 40, 0, 180, 0, 0, 0}, 0, 0, 1,
                   [](double dx, double dy) -> std::optional<double> { return std::atan2(dy, dx) / kDeg; },
                   [](double dx, double dy) -> std::optional<double> { return std::hypot(dx, dy); }, 15, 0.9, 24, 1.6});
  }
  // Rotated cylinders: lines along the cylinder's axis and around it.
  for (const char* name : {"Cylindrical2", "Cylindrical2S"}) {
    const bool s = std::string(name).back() == 'S';
    auto direction = [=](double dx, double dy) {
      const double r = std::hypot(dx, dy), t = thetaOf(r, s);
      const double ex = r > 1e-9 ? dx / r : 0, ey = r > 1e-9 ? dy / r : 0;
      return std::array<double, 3>{std::cos(t), std::sin(t) * ex, std::sin(t) * ey};
    };
    all.push_back({name, {0, 0, 1.0, 1.6, 0, 0, 0}, 0, 0, 1,
                   [=](double dx, double dy) -> std::optional<double> {
                     const auto d = direction(dx, dy);
                     return std::atan2(-d[1], d[0]);
                   },
                   [=](double dx, double dy) -> std::optional<double> {
                     const auto d = direction(dx, dy);
                     return d[2] / std::hypot(d[0], d[1]);
                   },
                   0.2, 0.012, 0.15, 0.01});
  }
  // Equirectangular views: meridians and parallels.
  for (const char* name : {"Equirectangular", "EquirectangularS"}) {
    const bool s = std::string(name).back() == 'S';
    auto sphere = [=](double dx, double dy) -> std::optional<std::pair<double, double>> {
      double x = dx, y = dy;
      if (s) {
        const double m = std::hypot(x, y) / kRadius;
        if (m > 1e-9) {
          const double q = 2 * std::atan(m / 2);
          x *= q / m, y *= q / m;
        }
      }
      const double sb = y / kRadius;
      if (std::abs(sb) >= 1) return std::nullopt;
      const double cb = std::sqrt(1 - sb * sb), sl = x / (kRadius * cb);
      if (std::abs(sl) >= 1) return std::nullopt;
      return std::pair{std::asin(sl) / kDeg, std::asin(sb) / kDeg};
    };
    all.push_back({name, {0, 0, 0, 0, 0, 0, 0}, 0, 0, 1,
                   [=](double dx, double dy) -> std::optional<double> {
                     auto a = sphere(dx, dy);
                     return a ? std::optional<double>(a->first) : std::nullopt;
                   },
                   [=](double dx, double dy) -> std::optional<double> {
                     auto a = sphere(dx, dy);
                     return a ? std::optional<double>(a->second) : std::nullopt;
                   },
                   15, 0.9, 15, 0.9});
  }
  return all;
}

std::unique_ptr<DX_PanoViewRec> viewFor(const Case& c) {
  auto view = newDX_PanoViewRec();
  view->PanoView = "test";
  auto sub = newPano_SubViewRec();
  sub->Algorithm = c.algorithm;
  sub->x = sub->y = 0;
  // Orthographic views look at 80 % of the source, so no zoom limit applies.
  sub->w = sub->h = std::string(c.algorithm) == "Orthographic" ? 80000 : 100000;
  sub->cx = sub->cy = 50000;
  sub->rw = kRadius * 100000 / kSrc;
  double* params[7] = {&sub->Param1, &sub->Param2, &sub->Param3, &sub->Param4, &sub->Param5, &sub->Param6, &sub->Param7};
  for (int i = 0; i < 7; ++i) *params[i] = c.param[i];
  sub->CustomView.reset(newDX_CustomViewRec());
  sub->CustomView->Pan = c.pan;
  sub->CustomView->Tilt = c.tilt;
  sub->CustomView->Zoom = c.zoom;
  view->SubView.append(std::move(sub));
  return view;
}

TEST(DewarpStraightLines, EveryAlgorithmStraightensTheLinesOfItsLensModel) {
  for (const Case& c : cases()) {
    for (bool across : {false, true}) {
      // Rendering the lens law is most of the test's work: each picture
      // serves every interpolation.
      const std::vector<std::uint8_t> src = across ? renderFisheye(c.across, c.acrossStep, c.acrossHalf)
                                                   : renderFisheye(c.down, c.downStep, c.downHalf);
      // Nearest neighbour moves a line by up to half a source pixel, which a
      // magnifying view spreads over more than one output pixel; the
      // interpolating modes are held to a pixel.
      for (int interpolation : {2, 4}) {
        auto dewarper = createVideoUndistorter();
        dewarper->setup(kOutW, kOutH, kSrc, kSrc);
        auto view = viewFor(c);
        dewarper->configure(*view);
        ASSERT_TRUE(dewarper->enabled()) << c.algorithm;
        EXPECT_EQ(dewarper->corrections(), 0) << c.algorithm;
        dewarper->setInterpolation(interpolation);
        std::vector<std::uint8_t> out(static_cast<std::size_t>(kOutW) * kOutH * 3, 0xAA);
        dewarper->remap(src.data(), kSrc * 3, out.data(), kOutW * 3);
        // Ring and cylinder views run their lines down the picture for one
        // family and across it for the other; so do the others.
        const Fit fit = straightness(out, across);
        EXPECT_GE(fit.lines, 2) << c.algorithm << (across ? " across" : " down") << " interpolation " << interpolation;
        EXPECT_LE(fit.worst, 1.0) << c.algorithm << (across ? " across" : " down") << " interpolation " << interpolation;
      }
    }
  }
}

}  // namespace
}  // namespace ks
