/*
 * Converts between an illuminant, given as temperature and tint, and channel gains. sensorResponse
 * moves the locus point along its normal by the tint, turns uv into XYZ with Y = 1, and maps that
 * through Bradford to channel responses. The gains divide the response at the neutral temperature
 * by that response. whiteBalanceFromMeans runs the other way: it scales the means by the neutral
 * response and goes back to XYZ and then uv. It finds the nearest locus temperature with a coarse
 * scan in mired refined by golden-section search, and takes the tint from the signed offset along
 * the normal.
 */
#include "platform/converter/conv_white_balance.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qorv::platform {

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

// Distance from the locus, in CIE 1960 uv, of one unit of tint.
constexpr double kDuvPerTint = 0.0002;

constexpr Mat3 kBradford = {
    {{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};

Vec3 multiply(const Mat3& m, const Vec3& v) {
  Vec3 r{};
  for (int i = 0; i < 3; ++i) r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
  return r;
}

Mat3 inverse(const Mat3& m) {
  Mat3 r{};
  double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // Cofactor of (j, i), from the cyclic neighbours of each index.
      int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
      // The cyclic neighbour indices give each cofactor its sign without a separate sign term, so
      // r is the adjugate divided by the determinant.
      r[i][j] = (m[a][c] * m[b][d] - m[a][d] * m[b][c]) / det;
    }
  }
  return r;
}

struct Uv {
  double u;
  double v;
};

// Krystek's rational approximation of the Planckian locus, 1000 K to 15000 K.
Uv planckUv(double t) {
  double t2 = t * t;
  return {(0.860117757 + 1.54118254e-4 * t + 1.28641212e-7 * t2) /
              (1.0 + 8.42420235e-4 * t + 7.08145163e-7 * t2),
          (0.317398726 + 4.22806245e-5 * t + 4.20481691e-8 * t2) /
              (1.0 - 2.89741816e-5 * t + 1.61456053e-7 * t2)};
}

// Unit normal of the locus at t, pointing to the green side (larger v).
Uv locusNormal(double t) {
  // A central difference over ±0.5 K gives the tangent of the locus, and turning it a quarter turn
  // gives the normal.
  Uv a = planckUv(t - 0.5), b = planckUv(t + 0.5);
  double du = b.u - a.u, dv = b.v - a.v, length = std::hypot(du, dv);
  Uv n{-dv / length, du / length};
  if (n.v < 0) n = {-n.u, -n.v};
  return n;
}

Vec3 xyzFromUv(Uv uv) {
  // CIE 1960 uv to chromaticity: x = 3u / (2u - 8v + 4), y = 2v / (2u - 8v + 4), then XYZ scaled
  // to Y = 1.
  double d = 2 * uv.u - 8 * uv.v + 4;
  double x = 3 * uv.u / d, y = 2 * uv.v / d;
  return {x / y, 1.0, (1 - x - y) / y};
}

Uv uvFromXyz(const Vec3& xyz) {
  double d = xyz[0] + 15 * xyz[1] + 3 * xyz[2];
  return {4 * xyz[0] / d, 6 * xyz[1] / d};
}

Vec3 sensorResponse(double temperature, double tint) {
  Uv uv = planckUv(temperature);
  Uv n = locusNormal(temperature);
  uv.u += tint * kDuvPerTint * n.u;
  uv.v += tint * kDuvPerTint * n.v;
  return multiply(kBradford, xyzFromUv(uv));
}

const Vec3& referenceResponse() {
  static const Vec3 reference = sensorResponse(kNeutralTemperature, 0);
  return reference;
}

double squaredDistanceToLocus(Uv uv, double mired) {
  Uv p = planckUv(1e6 / mired);
  return (uv.u - p.u) * (uv.u - p.u) + (uv.v - p.v) * (uv.v - p.v);
}

// The temperature of the locus point nearest to uv, searched in mired.
double nearestTemperature(Uv uv) {
  // Mired is 1e6 / K, so lo is the mired of 15000 K and hi that of 1000 K. The 256 steps are about
  // 3.65 mired each.
  const double lo = 1e6 / kMaxTemperature, hi = 1e6 / kMinTemperature;
  constexpr int kSteps = 256;
  int best = 0;
  double bestDistance = squaredDistanceToLocus(uv, lo);
  for (int i = 1; i <= kSteps; ++i) {
    double d = squaredDistanceToLocus(uv, lo + (hi - lo) * i / kSteps);
    if (d < bestDistance) bestDistance = d, best = i;
  }
  // The search brackets the neighbours of the best sample, clipped at the ends of the range. The
  // golden-section search then narrows this bracket to 1e-9 mired, and the midpoint is turned back
  // into kelvin.
  double a = lo + (hi - lo) * std::max(best - 1, 0) / kSteps;
  double b = lo + (hi - lo) * std::min(best + 1, kSteps) / kSteps;
  const double ratio = (std::sqrt(5.0) - 1) / 2;
  while (b - a > 1e-9) {
    double c = b - ratio * (b - a), d = a + ratio * (b - a);
    if (squaredDistanceToLocus(uv, c) < squaredDistanceToLocus(uv, d))
      b = d;
    else
      a = c;
  }
  return 1e6 / ((a + b) / 2);
}

}  // namespace

WbGains whiteBalanceGains(double temperature, double tint, int bitDepth) {
  const Vec3& reference = referenceResponse();
  Vec3 response = sensorResponse(temperature, tint);
  Vec3 gains{};
  // The floor keeps the division finite when a response is zero or negative.
  for (int c = 0; c < 3; ++c) gains[c] = reference[c] / std::max(response[c], 1e-9);
  double smallest = std::min({gains[0], gains[1], gains[2]});
  double cap = std::max(std::ldexp(1.0, bitDepth) - 1.0, 1.0);
  // Dividing by the smallest gain makes that gain exactly 1. Example: bitDepth 12 caps the others
  // at 4095.
  for (double& g : gains) g = std::min(g / smallest, cap);
  return {gains[0], gains[1], gains[2]};
}

WbSetting whiteBalanceFromMeans(double red, double green, double blue) {
  static const Mat3 kBradfordInverse = inverse(kBradford);
  const Vec3& reference = referenceResponse();
  // Multiplying by the neutral response means equal means give the response of the neutral
  // illuminant.
  Vec3 response{reference[0] * red, reference[1] * green, reference[2] * blue};
  Uv uv = uvFromXyz(multiply(kBradfordInverse, response));
  double temperature = nearestTemperature(uv);
  Uv p = planckUv(temperature), n = locusNormal(temperature);
  // The projection of the offset from the locus point onto the unit normal, in units of tint.
  double tint = ((uv.u - p.u) * n.u + (uv.v - p.v) * n.v) / kDuvPerTint;
  return {std::clamp<double>(temperature, kMinTemperature, kMaxTemperature),
          std::clamp<double>(tint, -kMaxTint, kMaxTint)};
}

}  // namespace qorv::platform
