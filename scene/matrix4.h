// The 4x4 matrices the scene works out without GL, to know where the rings
// and tiles land on the surface before it draws them.
#pragma once

#include <array>

// Column-major, as GL keeps its matrices.
using Matrix4 = std::array<double, 16>;

constexpr Matrix4 kIdentityMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The product a b: b applies first.
Matrix4 MultiplyMatrices(const Matrix4& a, const Matrix4& b);

// glRotatef's matrix for a unit axis.
Matrix4 RotationMatrix(double degrees, double x, double y, double z);
