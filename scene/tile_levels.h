// Whether a tile's faces sample only the emblem's first level. A lookup
// picks the level nearest to log2 of rho, the largest step in texels that
// one pixel makes along either window axis (Mesa's software rasterizer may
// take the longest step instead; both are worked out): below a rho of the
// square root of 2 that is the first level, and a face drawn with the
// texture held to that level alone shows the same pixels without the driver
// choosing a level for each of its fragments.
#pragma once

#include <limits>

#include "scene/orbit_rings.h"

// The largest rho any fragment of the face layer at depth `faceZ` (in the
// slab's frame, whose picture spans x and y from -3.75 to 3.75) can have
// under `clipFromSlab` on a `width` x `height` surface, for a picture of
// `textureWidth` x `textureHeight` texels; infinity when the face is seen
// so nearly edge-on, or so near the eye, that no bound holds. It stops as
// soon as the bound reaches `limit`: a value of `limit` or more is then no
// bound, only the answer that the face's rho may reach it.
double FaceRhoBound(const RingMatrix& clipFromSlab, double faceZ, int width, int height,
                    int textureWidth, int textureHeight,
                    double limit = std::numeric_limits<double>::infinity());

// True when every face layer of the slab samples only the first level, with
// a margin for the driver's rounding. The walls always do: their one
// texture coordinate makes no step.
bool SlabSamplesFirstLevelOnly(const RingMatrix& clipFromSlab, int width, int height,
                               int textureWidth, int textureHeight);
