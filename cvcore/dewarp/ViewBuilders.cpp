#include <algorithm>
#include <cmath>
#include <numbers>

#include "cvcore/dewarp/ViewJob.h"

// The lens: a fisheye image circle around (cx, cy) whose radius grows as
// R sin θ with the angle θ from the axis (R tan(θ/2) for the "S" views).
// Each builder maps an output pixel to a direction and the direction to a
// source point.

namespace ks::dewarp {

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

// The source window coordinates of output pixel (i, j).
double windowU(const ViewJob& job, int j) { return job.winLeft + double(j) * job.winWidth / job.cols; }
double windowV(const ViewJob& job, int i) { return job.winTop + double(i) * job.winHeight / job.rows; }

template <typename Point>
void forEachPixel(const ViewJob& job, Point&& point) {
  for (int i = 0; i < job.rows; ++i)
    for (int j = 0; j < job.cols; ++j) point(i, j);
}

// Equidistant and stereographic views share all but the radius law.
template <typename Radius>
void buildRadial(const ViewJob& job, Radius&& radius) {
  const double f = job.p[0], scale = job.p[1];
  forEachPixel(job, [&](int i, int j) {
    const double dx = windowU(job, j) - job.cx, dy = windowV(job, i) - job.cy;
    const double d = std::sqrt(dx * dx + dy * dy);
    // The centre maps to itself; the formula would divide 0 by 0 there.
    if (d == 0) return job.put(i, j, job.cx, job.cy);
    const double r = radius(std::atan2(d, f), f);
    job.put(i, j, job.cx + scale * r * dx / d, job.cy + scale * r * dy / d);
  });
}

struct Ray {
  double a, y, z;  // along the axis, to the right, down
};

// (forward, right, down) of the view turned by tilt and pan.
Ray turn(double tilt, double pan, double f, double r, double d) {
  const double ct = std::cos(tilt * kDegree), st = std::sin(tilt * kDegree);
  const double cp = std::cos(pan * kDegree), sp = std::sin(pan * kDegree);
  return {ct * cp * f + ct * sp * r - st * d, -sp * f + cp * r, st * cp * f + st * sp * r + ct * d};
}

// Rays of a view, shifted so that no corner of it points behind the lens,
// projected by the lens law; rays still behind the lens map outside.
class SphereProjector {
 public:
  SphereProjector(const ViewJob& job, const SphereView& view, const Ray corners[4], const Ray& centre)
      : job_(job), view_(view) {
    int low = 0;
    for (int k = 1; k < 4; ++k)
      if (corners[k].a <= corners[low].a) low = k;
    const double amin = corners[low].a;
    if (amin < 0) {
      const double share = amin / (amin - centre.a);
      shift_ = {share * (corners[low].a - centre.a), share * (corners[low].y - centre.y),
                share * (corners[low].z - centre.z)};
    }
  }

  void project(int i, int j, const Ray& ray) const {
    const double a = ray.a - shift_.a;
    if (a <= 0) return job_.put(i, j, -1, -1);
    const double y1 = ray.y - shift_.y, z1 = ray.z - shift_.z;
    const double length = std::sqrt(y1 * y1 + a * a + z1 * z1);
    const double sr = std::sin(view_.roll * kDegree), cr = std::cos(view_.roll * kDegree);
    double dy = y1 * sr + z1 * cr;
    double dx = y1 * cr - z1 * sr;
    if (job_.lensVariant == 1) {
      const double rho = std::sqrt(dx * dx + dy * dy) / length;
      // (1 - sqrt(1 - ρ²)) / ρ², which tends to 1/2 at the axis.
      const double factor = rho > 1e-6 ? (1 - std::sqrt(std::max(0.0, 1 - rho * rho))) / (rho * rho) : 0.5;
      dx *= factor;
      dy *= factor;
    }
    job_.put(i, j, job_.cx + dx * view_.radius / length, job_.cy + dy * view_.radius / length);
  }

 private:
  const ViewJob& job_;
  const SphereView& view_;
  Ray shift_{0, 0, 0};
};

}  // namespace

void ViewJob::put(int i, int j, double x, double y) const {
  float* xs = reinterpret_cast<float*>(reinterpret_cast<char*>(xMap) + static_cast<std::ptrdiff_t>(i) * xStride);
  float* ys = reinterpret_cast<float*>(reinterpret_cast<char*>(yMap) + static_cast<std::ptrdiff_t>(i) * yStride);
  xs[j] = static_cast<float>(x * srcScaleW / refW);
  ys[j] = static_cast<float>(y * srcScaleH / refH);
}

void buildEquidistant(const ViewJob& job) {
  buildRadial(job, [](double theta, double f) { return f * theta; });
}

void buildStereographic(const ViewJob& job) {
  buildRadial(job, [](double theta, double f) { return 2 * f * std::tan(theta / 2); });
}

void buildRotatedCopy(const ViewJob& job) {
  const double c = std::cos(job.p[0] * kDegree), s = std::sin(job.p[0] * kDegree);
  forEachPixel(job, [&](int i, int j) {
    const double u = windowU(job, j) - job.cx, v = windowV(job, i) - job.cy;
    job.put(i, j, job.cx + c * u - s * v, job.cy + s * u + c * v);
  });
}

void buildOrthographic(const ViewJob& job) {
  const double f = job.p[0], scale = job.p[1], zoom = job.p[4];
  forEachPixel(job, [&](int i, int j) {
    const double dx = (windowU(job, j) + job.p[5] * job.p[7] - job.cx) / zoom;
    const double dy = (windowV(job, i) + job.p[6] * job.p[7] - job.cy) / zoom;
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d == 0) return job.put(i, j, job.cx, job.cy);
    const double r = scale * f * std::sin(std::atan2(d, f)) / d;
    job.put(i, j, job.cx + r * dx, job.cy + r * dy);
  });
}

void buildRing(const ViewJob& job) {
  const double base = job.p[0] * kDegree;
  forEachPixel(job, [&](int i, int j) {
    const double phi = (job.p[0] + job.p[7] + job.p[1] * i / job.rows) * kDegree;
    const double alpha = (job.p[4] + job.p[5] * j / job.cols) * kDegree;
    double rho = job.p[6] * std::cos(phi) / std::cos(base);
    if (job.lensVariant == 1) rho /= 1 + std::sin(phi);
    job.put(i, j, job.cx + rho * std::cos(alpha), job.cy + rho * std::sin(alpha));
  });
}

void buildEquirectangular(const ViewJob& job) {
  const double s = std::max(job.cols, job.rows) / 2.0;
  const double pan = job.p[0], tilt = job.p[1], zoom = job.p[2], roll = job.p[3] * kDegree;
  const double radius = job.p[6];
  forEachPixel(job, [&](int i, int j) {
    const double beta = (tilt + (i - job.rows / 2.0) / zoom / s * 90.0) * kDegree;
    const double lambda = (pan + (j - job.cols / 2.0) / zoom / s * 90.0) * kDegree;
    double x = radius * std::sin(lambda) * std::cos(beta), y = radius * std::sin(beta);
    if (job.lensVariant == 1) {
      const double cb = std::cos(beta), sl = std::sin(lambda), sb = std::sin(beta);
      const double q = std::sqrt(cb * cb * sl * sl + sb * sb);
      const double factor = q > 1e-9 ? 2 * std::tan(q / 2) / q : 1.0;
      x *= factor;
      y *= factor;
    }
    if (roll != 0) {
      const double c = std::cos(roll), sn = std::sin(roll);
      const double rx = c * x - sn * y, ry = sn * x + c * y;
      x = rx, y = ry;
    }
    job.put(i, j, job.p[4] + x, job.p[5] + y);
  });
}

void buildGnomonic(const ViewJob& job, const SphereView& view) {
  auto ray = [&](double q, double w) { return turn(view.tilt, view.pan, 1, q, w); };
  const double n = view.n, m = view.m;
  const Ray corners[4] = {ray(-n / 2, -m / 2), ray(-n / 2, m / 2), ray(n / 2, -m / 2), ray(n / 2, m / 2)};
  const SphereProjector projector(job, view, corners, ray(0, 0));
  forEachPixel(job, [&](int i, int j) {
    projector.project(i, j, ray(n * (double(j) / job.cols - 0.5), m * (double(i) / job.rows - 0.5)));
  });
}

void buildRotatedCylinder(const ViewJob& job, const SphereView& view) {
  // Column j: azimuth (around the cylinder's axis) azimuth - (j/cols - 1/2)
  // span; row i: the height m (i/rows - 1/2) on the unit cylinder; then the
  // cylinder is turned by tilt and yaw like a gnomonic view.
  auto ray = [&](double across, double down) {
    const double az = view.azimuth * kDegree - (across - 0.5) * view.span;
    return turn(view.tilt, view.pan, std::cos(az), -std::sin(az), view.m * (down - 0.5));
  };
  const Ray corners[4] = {ray(0, 0), ray(0, 1), ray(1, 0), ray(1, 1)};
  const SphereProjector projector(job, view, corners, ray(0.5, 0.5));
  forEachPixel(job, [&](int i, int j) { projector.project(i, j, ray(double(j) / job.cols, double(i) / job.rows)); });
}

}  // namespace ks::dewarp
