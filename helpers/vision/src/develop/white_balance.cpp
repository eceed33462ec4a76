/*
 * Converts between a temperature with tint and the channel multipliers of one camera, going
 * through XYZ and chromaticity in both directions. Reading goes from a neutral camera colour
 * through the inverted matrix to x, y and then to the nearest stretch of the isotherm table;
 * writing goes from the locus point out by the tint, back to x, y and through the matrix. Both
 * directions take locus point and tint direction from `locus_at`, so within the temperature limits
 * they undo each other. Nothing here keeps state, and a matrix or colour that can't be used gives
 * an empty result.
 */
#include "white_balance.hpp"

#include <algorithm>
#include <cmath>

namespace quenwick_vision::develop {

namespace {

// Robertson's isotherms: reciprocal megakelvin, the locus point (u, v) and the isotherm's slope.
struct Isotherm {
  double r, u, v, t;
};
// The rows must stay in strictly rising order of r: `locus_at` and `of_xy` both work on
// neighbouring rows, and `locus_at` divides by the difference of their r.
constexpr Isotherm kIsotherms[] = {
    {0, 0.18006, 0.26352, -0.24341},   {10, 0.18066, 0.26589, -0.25479},  {20, 0.18133, 0.26846, -0.26876},
    {30, 0.18208, 0.27119, -0.28539},  {40, 0.18293, 0.27407, -0.30470},  {50, 0.18388, 0.27709, -0.32675},
    {60, 0.18494, 0.28021, -0.35156},  {70, 0.18611, 0.28342, -0.37915},  {80, 0.18740, 0.28668, -0.40955},
    {90, 0.18880, 0.28997, -0.44278},  {100, 0.19032, 0.29326, -0.47888}, {125, 0.19462, 0.30141, -0.58204},
    {150, 0.19962, 0.30921, -0.70471}, {175, 0.20525, 0.31647, -0.84901}, {200, 0.21142, 0.32312, -1.0182},
    {225, 0.21807, 0.32909, -1.2168},  {250, 0.22511, 0.33439, -1.4512},  {275, 0.23247, 0.33904, -1.7298},
    {300, 0.24010, 0.34308, -2.0637},  {325, 0.24792, 0.34655, -2.4681},  {350, 0.25591, 0.34951, -2.9641},
    {375, 0.26400, 0.35200, -3.5814},  {400, 0.27218, 0.35407, -4.3633},  {425, 0.28039, 0.35577, -5.3762},
    {450, 0.28863, 0.35714, -6.7262},  {475, 0.29685, 0.35823, -8.5955},  {500, 0.30505, 0.35907, -11.324},
    {525, 0.31320, 0.35968, -15.628},  {550, 0.32129, 0.36011, -23.325},  {575, 0.32931, 0.36038, -40.770},
    {600, 0.33724, 0.36051, -116.45},
};
constexpr double kTintScale = 3000;
// In reciprocal megakelvin these limits are 20 and about 588, both inside the table's 0 to 600.
constexpr double kMinTemp = 1700, kMaxTemp = 50000;

// The unit vector along an isotherm that points to the green side of the locus (v grows).
std::array<double, 2> green_side(double t) {
  // The slope is dv/du, so (1, t) lies along the isotherm. Every slope in the table is negative,
  // which is why the negated vector is the one whose v grows.
  const double n = std::sqrt(1 + t * t);
  return {-1 / n, -t / n};
}

// The locus point, and the isotherm's green-side direction, at a reciprocal temperature.
struct LocusPoint {
  double u, v;
  std::array<double, 2> dir;
};
LocusPoint locus_at(double r) {
  // Starting at 1 and stopping at the last row keeps both neighbours inside the table. For 6500 K,
  // r is about 153.8, which picks the rows 150 and 175 with f about 0.15.
  std::size_t i = 1;
  while (i + 1 < std::size(kIsotherms) && kIsotherms[i].r < r) ++i;
  const Isotherm &a = kIsotherms[i - 1], &b = kIsotherms[i];
  const double f = std::clamp((r - a.r) / (b.r - a.r), 0.0, 1.0);
  const auto da = green_side(a.t), db = green_side(b.t);
  std::array<double, 2> dir{da[0] + f * (db[0] - da[0]), da[1] + f * (db[1] - da[1])};
  // A mix of two unit vectors is shorter than 1. Without this step a tint would be scaled
  // differently between rows than on them.
  const double n = std::hypot(dir[0], dir[1]);
  return {a.u + f * (b.u - a.u), a.v + f * (b.v - a.v), {dir[0] / n, dir[1] / n}};
}

}  // namespace

std::optional<Mat3> inverse(const Mat3& m) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (!std::isfinite(det) || std::abs(det) < 1e-12) return std::nullopt;
  Mat3 inv;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // The wrapped indices give each cofactor its sign without a separate factor, and using j for
      // rows and i for columns transposes it as the inverse needs.
      const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
      inv[i][j] = (m[a][c] * m[b][d] - m[a][d] * m[b][c]) / det;
    }
  return inv;
}

Vec3 times(const Mat3& m, const Vec3& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

Mat3 product(const Mat3& a, const Mat3& b) {
  Mat3 m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) m[i][j] += a[i][k] * b[k][j];
  return m;
}

WhiteBalance of_xy(double x, double y) {
  const double d = 1.5 - x + 6 * y;  // (-2x + 12y + 3) / 2
  const double u = 2 * x / d, v = 3 * y / d;
  // The isotherms cross the point where its signed distance to them changes sign; a point
  // beyond either end of the table takes that end.
  double r = -1, first = 0, last = 0;
  for (std::size_t i = 0; i < std::size(kIsotherms) && r < 0; ++i) {
    const Isotherm& k = kIsotherms[i];
    // The perpendicular distance from the point to the isotherm's line, with its sign telling the
    // side. The first row has no predecessor, so it only sets the starting value.
    const double dist = ((v - k.v) - k.t * (u - k.u)) / std::sqrt(1 + k.t * k.t);
    if (i == 0) first = dist;
    if (i > 0 && (dist <= 0) != (last <= 0)) {
      const Isotherm& p = kIsotherms[i - 1];
      // The two distances lie on different sides of the test, so the divisor can't be 0. With
      // 0.003 before and -0.001 here, r lands three quarters of the way to this row.
      r = p.r + (k.r - p.r) * last / (last - dist);
    }
    last = dist;
  }
  if (r < 0) r = std::abs(first) < std::abs(last) ? kIsotherms[0].r : kIsotherms[std::size(kIsotherms) - 1].r;
  // The limit is applied before the locus point is taken, so the tint of a point beyond it is
  // measured from the locus at the limit.
  r = std::clamp(r, 1e6 / kMaxTemp, 1e6 / kMinTemp);
  const LocusPoint p = locus_at(r);
  // The offset from the locus projected on the green-side direction: 0.01 towards green becomes a
  // tint of 30.
  const double duv = (u - p.u) * p.dir[0] + (v - p.v) * p.dir[1];
  return {1e6 / r, duv * kTintScale};
}

std::array<double, 2> xy_of(const WhiteBalance& wb) {
  const double temp = std::clamp(wb.temp, kMinTemp, kMaxTemp);
  const LocusPoint p = locus_at(1e6 / temp);
  const double duv = wb.tint / kTintScale;
  const double u = p.u + duv * p.dir[0], v = p.v + duv * p.dir[1];
  const double d = 2 * u - 8 * v + 4;
  return {3 * u / d, 2 * v / d};
}

std::optional<WhiteBalance> of_neutral(const Vec3& neutral, const Mat3& xyz_to_camera) {
  for (double c : neutral)
    if (!(c > 0) || !std::isfinite(c)) return std::nullopt;
  auto camera_to_xyz = inverse(xyz_to_camera);
  if (!camera_to_xyz) return std::nullopt;
  const Vec3 xyz = times(*camera_to_xyz, neutral);
  const double sum = xyz[0] + xyz[1] + xyz[2];
  // A sum that isn't above 0 has no chromaticity. The division that follows also cancels the scale
  // of `neutral`.
  if (!(sum > 0) || !std::isfinite(sum)) return std::nullopt;
  return of_xy(xyz[0] / sum, xyz[1] / sum);
}

std::optional<Vec3> multipliers_of(const WhiteBalance& wb, const Mat3& xyz_to_camera) {
  const auto [x, y] = xy_of(wb);
  // The white point as XYZ with Y set to 1, seen through the camera's matrix.
  const Vec3 camera = times(xyz_to_camera, {x / y, 1.0, (1 - x - y) / y});
  for (double c : camera)
    if (!(c > 0) || !std::isfinite(c)) return std::nullopt;
  // The reciprocal of the camera's white, scaled to green 1: a white seen as (0.5, 1, 0.8) gives
  // (2, 1, 1.25). The check above keeps both divisors above 0.
  return Vec3{camera[1] / camera[0], 1.0, camera[1] / camera[2]};
}

}  // namespace quenwick_vision::develop
