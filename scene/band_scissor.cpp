#include "scene/band_scissor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

struct ClipPoint {
  double x, y, z, w;
};

ClipPoint ToClip(const Matrix4& m, const ModelPoint& p) {
  return {
      m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
      m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14], m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15]};
}

// One bit per side of the view volume the point lies beyond.
unsigned OutsideSides(const ClipPoint& c) {
  return (c.x < -c.w ? 1u : 0u) | (c.x > c.w ? 2u : 0u) | (c.y < -c.w ? 4u : 0u) |
         (c.y > c.w ? 8u : 0u) | (c.z < -c.w ? 16u : 0u) | (c.z > c.w ? 32u : 0u);
}

// How far inside the near plane: GL keeps a fragment only where this is not
// negative.
double NearSide(const ClipPoint& c) { return c.z + c.w; }

// The corners of the points' hull cut at the near plane: the points on its
// inner side and where each segment from one of them to an outer point
// crosses it. Their hull is the hull of the points cut at the plane.
std::vector<ClipPoint> CutAtNearPlane(const std::vector<ClipPoint>& points) {
  std::vector<ClipPoint> inner, outer, cut;
  for (const ClipPoint& c : points) (NearSide(c) >= 0.0 ? inner : outer).push_back(c);
  cut = inner;
  for (const ClipPoint& p : inner) {
    for (const ClipPoint& q : outer) {
      const double t = NearSide(p) / (NearSide(p) - NearSide(q));
      cut.push_back({p.x + t * (q.x - p.x), p.y + t * (q.y - p.y), p.z + t * (q.z - p.z),
                     p.w + t * (q.w - p.w)});
    }
  }
  return cut;
}

}  // namespace

WindowBox BandWindowBox(const Matrix4& clipFromRing, const std::vector<ModelPoint>& points,
                        int width, int height) {
  const WindowBox whole{0, 0, width, height};
  unsigned outsideAll = ~0u;
  std::vector<ClipPoint> clipped;
  for (const ModelPoint& point : points) {
    clipped.push_back(ToClip(clipFromRing, point));
    outsideAll &= OutsideSides(clipped.back());
  }
  // The facets are convex and so is each side's half-space: corners all
  // beyond one side put every facet there, and clipping leaves nothing.
  if (points.empty() || outsideAll != 0u) return WindowBox{};
  double left = std::numeric_limits<double>::infinity(), bottom = left;
  double right = -left, top = -left;
  for (const ClipPoint& c : CutAtNearPlane(clipped)) {
    // Only a projection with no near plane in front of the eye gets here.
    if (!(c.w > 0.0)) return whole;
    const double x = (c.x / c.w + 1.0) * 0.5 * width;
    const double y = (c.y / c.w + 1.0) * 0.5 * height;
    left = std::min(left, x);
    right = std::max(right, x);
    bottom = std::min(bottom, y);
    top = std::max(top, y);
  }
  // Outwards to whole pixels, and one more each way for the rasteriser's
  // snapping of vertices and for the float arithmetic GL does in our place.
  const auto clampTo = [](double v, int limit) {
    return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(limit)));
  };
  const int x0 = clampTo(std::floor(left) - 1.0, width);
  const int x1 = clampTo(std::ceil(right) + 1.0, width);
  const int y0 = clampTo(std::floor(bottom) - 1.0, height);
  const int y1 = clampTo(std::ceil(top) + 1.0, height);
  return WindowBox{x0, y0, x1 - x0, y1 - y0};
}
