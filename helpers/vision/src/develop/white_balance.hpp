// White balance in the words of the development settings: a colour temperature in kelvin and a
// tint, read from and turned into the channel multipliers that LibRaw applies to a camera's
// red, green and blue.
//
// A set of multipliers makes one camera colour neutral (its reciprocal); the camera's matrix
// takes that colour to a white point in XYZ, whose CIE 1960 (u, v) gives the temperature by
// Robertson's isotherms and the tint from the signed distance to the Planckian locus (Duv,
// positive towards green), scaled by 3000 so that ±150 spans ±0.05. The way back starts from
// the locus point of the temperature and goes out along its isotherm. Temperatures are held to
// 1700…50000 K, the span of the isotherm table.
#pragma once

#include <array>
#include <optional>

namespace quenwick_vision::develop {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

// The inverse of a matrix, nothing when it has none; a matrix times a matrix or a vector.
std::optional<Mat3> inverse(const Mat3& m);
Mat3 product(const Mat3& a, const Mat3& b);
Vec3 times(const Mat3& m, const Vec3& v);

struct WhiteBalance {
  double temp = 0;  // kelvin
  double tint = 0;
};

// The temperature and tint of a chromaticity (CIE 1931 x, y).
WhiteBalance of_xy(double x, double y);
// The chromaticity of a temperature and tint.
std::array<double, 2> xy_of(const WhiteBalance& wb);

// The white balance under which the camera colour `neutral` (linear camera RGB, any scale) is
// white, with `xyz_to_camera` the camera's matrix; nothing when the colour has a channel that
// isn't above 0 or the matrix can't be inverted.
std::optional<WhiteBalance> of_neutral(const Vec3& neutral, const Mat3& xyz_to_camera);
// The multipliers (green 1) that make the white of `wb` neutral; nothing when the camera sees
// that white with a channel that isn't above 0.
std::optional<Vec3> multipliers_of(const WhiteBalance& wb, const Mat3& xyz_to_camera);

}  // namespace quenwick_vision::develop
