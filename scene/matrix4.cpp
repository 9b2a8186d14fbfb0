/*
 * Stateless double arithmetic that returns each matrix by value, so a result may overwrite one of
 * its own arguments.
 */
#include "scene/matrix4.h"

#include <cmath>
#include <cstddef>

Matrix4 MultiplyMatrices(const Matrix4& a, const Matrix4& b) {
  Matrix4 product{};
  for (std::size_t column = 0; column < 4; ++column) {
    for (std::size_t row = 0; row < 4; ++row) {
      double sum = 0.0;
      // Row `row` of a lies 4 entries apart, column `column` of b lies contiguous.
      for (std::size_t k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[column * 4 + k];
      product[column * 4 + row] = sum;
    }
  }
  return product;
}

Matrix4 RotationMatrix(double degrees, double x, double y, double z) {
  const double radians = degrees * 3.14159265358979323846 / 180.0;
  const double c = std::cos(radians), s = std::sin(radians), t = 1.0 - c;
  // Each four entries form a column: 90 degrees about z starts with (0, 1, 0, 0), up to rounding,
  // turning +x onto +y.
  return {t * x * x + c,
          t * x * y + s * z,
          t * x * z - s * y,
          0,
          t * x * y - s * z,
          t * y * y + c,
          t * y * z + s * x,
          0,
          t * x * z + s * y,
          t * y * z - s * x,
          t * z * z + c,
          0,
          0,
          0,
          0,
          1};
}
