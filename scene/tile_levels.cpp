#include "scene/tile_levels.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "render/tile_slab_mesh.h"

namespace {

constexpr double kUnbounded = std::numeric_limits<double>::infinity();

struct Vector4 {
  double x, y, z, w;
};

Vector4 Apply(const RingMatrix& m, double x, double y, double z, double w) {
  return {m[0] * x + m[4] * y + m[8] * z + m[12] * w, m[1] * x + m[5] * y + m[9] * z + m[13] * w,
          m[2] * x + m[6] * y + m[10] * z + m[14] * w, m[3] * x + m[7] * y + m[11] * z + m[15] * w};
}

// rho at texture coordinate (s, t) of the face, the larger of the two ways
// the driver may take it.
double RhoAt(const RingMatrix& clip, double faceZ, double s, double t, int width, int height,
             int textureWidth, int textureHeight) {
  const double side = 2.0 * kSlabHalfSize;
  const Vector4 c = Apply(clip, side * s - kSlabHalfSize, side * t - kSlabHalfSize, faceZ, 1.0);
  const Vector4 cs = Apply(clip, side, 0.0, 0.0, 0.0);
  const Vector4 ct = Apply(clip, 0.0, side, 0.0, 0.0);
  if (c.w <= 0.0) return kUnbounded;
  // The window position's derivatives along s and t.
  const double halfW = width / 2.0;
  const double halfH = height / 2.0;
  const double w2 = c.w * c.w;
  const double xs = halfW * (cs.x * c.w - c.x * cs.w) / w2;
  const double xt = halfW * (ct.x * c.w - c.x * ct.w) / w2;
  const double ys = halfH * (cs.y * c.w - c.y * cs.w) / w2;
  const double yt = halfH * (ct.y * c.w - c.y * ct.w) / w2;
  const double det = xs * yt - xt * ys;
  if (std::fabs(det) < 1e-12) return kUnbounded;
  // The inverse: steps of the texture coordinates per pixel, in texels.
  const double sx = textureWidth * yt / det;
  const double sy = -textureWidth * xt / det;
  const double tx = -textureHeight * ys / det;
  const double ty = textureHeight * xs / det;
  const double largest = std::max({std::fabs(sx), std::fabs(sy), std::fabs(tx), std::fabs(ty)});
  const double longest = std::max(std::hypot(sx, tx), std::hypot(sy, ty));
  return std::max(largest, longest);
}

// Over a grid on the face widened by `reach` texture units on every side:
// the steps are differences between neighbouring pixels, and a 2x2 block at
// the face's edge reaches past it.
// It stops at the first point whose rho reaches `limit`.
double GridRho(const RingMatrix& clip, double faceZ, double reach, int width, int height,
               int textureWidth, int textureHeight, double limit) {
  constexpr int kSteps = 8;
  double rho = 0.0;
  for (int i = 0; i <= kSteps; ++i) {
    for (int j = 0; j <= kSteps; ++j) {
      const double s = -reach + (1.0 + 2.0 * reach) * i / kSteps;
      const double t = -reach + (1.0 + 2.0 * reach) * j / kSteps;
      rho = std::max(rho, RhoAt(clip, faceZ, s, t, width, height, textureWidth, textureHeight));
      if (rho >= limit) return rho;
    }
  }
  return rho;
}

}  // namespace

double FaceRhoBound(const RingMatrix& clipFromSlab, double faceZ, int width, int height,
                    int textureWidth, int textureHeight, double limit) {
  if (width <= 0 || height <= 0) return kUnbounded;
  // The grid's points stand for the ground between them: a margin.
  constexpr double kMargin = 1.06;
  const double gridLimit = limit / kMargin;
  const double onFace =
      GridRho(clipFromSlab, faceZ, 0.0, width, height, textureWidth, textureHeight, gridLimit);
  if (onFace >= gridLimit) return kMargin * onFace;
  // Three pixels' worth of texture coordinate round the face.
  const double reach = std::min(0.5, 3.0 * onFace / std::min(textureWidth, textureHeight));
  return kMargin *
         GridRho(clipFromSlab, faceZ, reach, width, height, textureWidth, textureHeight, gridLimit);
}

bool SlabSamplesFirstLevelOnly(const RingMatrix& clipFromSlab, int width, int height,
                               int textureWidth, int textureHeight) {
  // The front face's two layers and the back face's, 0.001 apart.
  for (double z : {0.0, -0.001, -1.501, -static_cast<double>(kSlabDepth)}) {
    const double firstLevelEnds = std::sqrt(2.0);
    const double rho =
        FaceRhoBound(clipFromSlab, z, width, height, textureWidth, textureHeight, firstLevelEnds);
    if (!(rho < firstLevelEnds)) return false;
  }
  return true;
}
