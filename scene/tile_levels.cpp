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

Vector4 Apply(const Matrix4& m, double x, double y, double z, double w) {
  return {m[0] * x + m[4] * y + m[8] * z + m[12] * w, m[1] * x + m[5] * y + m[9] * z + m[13] * w,
          m[2] * x + m[6] * y + m[10] * z + m[14] * w, m[3] * x + m[7] * y + m[11] * z + m[15] * w};
}

// rho at texture coordinate (s, t) of the face, both ways the driver may
// take it: `smaller` and `larger` of the two. False where no bound holds.
bool RhoAt(const Matrix4& clip, double faceZ, double s, double t, int width, int height,
           int textureWidth, int textureHeight, double& smaller, double& larger) {
  const double side = 2.0 * kSlabHalfSize;
  const Vector4 c = Apply(clip, side * s - kSlabHalfSize, side * t - kSlabHalfSize, faceZ, 1.0);
  const Vector4 cs = Apply(clip, side, 0.0, 0.0, 0.0);
  const Vector4 ct = Apply(clip, 0.0, side, 0.0, 0.0);
  if (c.w <= 0.0) return false;
  // The window position's derivatives along s and t.
  const double halfW = width / 2.0;
  const double halfH = height / 2.0;
  const double w2 = c.w * c.w;
  const double xs = halfW * (cs.x * c.w - c.x * cs.w) / w2;
  const double xt = halfW * (ct.x * c.w - c.x * ct.w) / w2;
  const double ys = halfH * (cs.y * c.w - c.y * cs.w) / w2;
  const double yt = halfH * (ct.y * c.w - c.y * ct.w) / w2;
  const double det = xs * yt - xt * ys;
  if (std::fabs(det) < 1e-12) return false;
  // The inverse: steps of the texture coordinates per pixel, in texels.
  const double sx = textureWidth * yt / det;
  const double sy = -textureWidth * xt / det;
  const double tx = -textureHeight * ys / det;
  const double ty = textureHeight * xs / det;
  const double largest = std::max({std::fabs(sx), std::fabs(sy), std::fabs(tx), std::fabs(ty)});
  const double longest = std::max(std::hypot(sx, tx), std::hypot(sy, ty));
  smaller = std::min(largest, longest);
  larger = std::max(largest, longest);
  return true;
}

// Over a grid on the face widened by `reach` texture units on every side:
// the steps are differences between neighbouring pixels, and a 2x2 block at
// the face's edge reaches past it.
// It stops at the first point whose rho reaches `limit`.
RhoRange GridRho(const Matrix4& clip, double faceZ, double reach, int width, int height,
                 int textureWidth, int textureHeight, double limit) {
  constexpr int kSteps = 8;
  RhoRange range{kUnbounded, 0.0};
  for (int i = 0; i <= kSteps; ++i) {
    for (int j = 0; j <= kSteps; ++j) {
      const double s = -reach + (1.0 + 2.0 * reach) * i / kSteps;
      const double t = -reach + (1.0 + 2.0 * reach) * j / kSteps;
      double smaller = 0.0;
      double larger = kUnbounded;
      if (!RhoAt(clip, faceZ, s, t, width, height, textureWidth, textureHeight, smaller, larger)) {
        return RhoRange{0.0, kUnbounded};
      }
      range.low = std::min(range.low, smaller);
      range.high = std::max(range.high, larger);
      if (range.high >= limit) return range;
    }
  }
  return range;
}

}  // namespace

RhoRange FaceRhoRange(const Matrix4& clipFromSlab, double faceZ, int width, int height,
                      int textureWidth, int textureHeight, double limit) {
  if (width <= 0 || height <= 0) return RhoRange{0.0, kUnbounded};
  // The grid's points stand for the ground between them: a margin.
  constexpr double kMargin = 1.06;
  const double gridLimit = limit / kMargin;
  RhoRange onFace =
      GridRho(clipFromSlab, faceZ, 0.0, width, height, textureWidth, textureHeight, gridLimit);
  if (onFace.high < gridLimit) {
    // Three pixels' worth of texture coordinate round the face.
    const double reach = std::min(0.5, 3.0 * onFace.high / std::min(textureWidth, textureHeight));
    onFace =
        GridRho(clipFromSlab, faceZ, reach, width, height, textureWidth, textureHeight, gridLimit);
  }
  return RhoRange{onFace.low / kMargin, onFace.high * kMargin};
}

int SlabSampledLevel(const Matrix4& clipFromSlab, int width, int height, int textureWidth,
                     int textureHeight) {
  // A lookup takes the level nearest to log2 of rho: the first below the
  // square root of 2, the second from there to twice that.
  const double firstLevelEnds = std::sqrt(2.0);
  const double secondLevelEnds = 2.0 * firstLevelEnds;
  RhoRange slab{kUnbounded, 0.0};
  // The front face's two layers and the back face's, 0.001 apart.
  for (double z : {0.0, -0.001, -1.501, -static_cast<double>(kSlabDepth)}) {
    const RhoRange face =
        FaceRhoRange(clipFromSlab, z, width, height, textureWidth, textureHeight, secondLevelEnds);
    slab.low = std::min(slab.low, face.low);
    slab.high = std::max(slab.high, face.high);
    if (!(slab.high < secondLevelEnds)) return kMixedLevels;
  }
  if (slab.high < firstLevelEnds) return 0;
  if (slab.low > firstLevelEnds) return 1;
  return kMixedLevels;
}
