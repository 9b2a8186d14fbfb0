// Whether a tile's faces sample only one of the emblem's levels. A lookup
// picks the level nearest to log2 of rho, the largest step in texels that
// one pixel makes along either window axis (Mesa's software rasterizer may
// take the longest step instead; both are worked out): below a rho of the
// square root of 2 that is the first level, up to twice that the second.
// A face drawn with a texture that holds that level alone shows the same
// pixels without the driver choosing a level for each of its fragments.
#pragma once

#include "scene/orbit_rings.h"

// The least and the largest rho any fragment of a face can have.
struct RhoRange {
  double low;
  double high;
};

// The range of rho over the face layer at depth `faceZ` (in the slab's
// frame, whose picture spans x and y from -3.75 to 3.75) under
// `clipFromSlab` on a `width` x `height` surface, for a picture of
// `textureWidth` x `textureHeight` texels, with margins for the driver's
// rounding; {0, infinity} when the face is seen so nearly edge-on, or so
// near the eye, that no bound holds. It stops as soon as the high end
// reaches `limit`: the range is then no bound, only the answer that the
// face's rho may reach it.
RhoRange FaceRhoRange(const Matrix4& clipFromSlab, double faceZ, int width, int height,
                      int textureWidth, int textureHeight, double limit);

// The one level every face fragment of the slab samples, 0 (the first) or
// 1, or kMixedLevels. The walls always sample the first: their one texture
// coordinate makes no step, so the picture is magnified there.
constexpr int kMixedLevels = -1;
int SlabSampledLevel(const Matrix4& clipFromSlab, int width, int height, int textureWidth,
                     int textureHeight);
