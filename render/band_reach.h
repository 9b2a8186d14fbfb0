// Which facets of the ring band can add light. The blend is additive, so a
// fragment whose texture lookup meets only black texels adds nothing, and
// the streak lights a few of its picture's columns: facets that no lookup
// can carry to a lit texel may go undrawn without changing a pixel. What a
// lookup meets depends on the mip level it samples, and that on how small
// the band appears on the surface.
#pragma once

#include <array>
#include <vector>

#include "render/gl_headers.h"
#include "render/texture_image.h"

// A point in the ring's own frame, the one the band list draws in.
struct ModelPoint {
  double x = 0, y = 0, z = 0;
};

// One slice of the band, a flat quad whatever the stacks split it into:
// its corners and the span of the texture coordinate s across it.
struct BandFacet {
  std::array<ModelPoint, 4> corners;
  double sLow = 0, sHigh = 0;
};

// Levels of a picture of up to 8192 texels a side.
constexpr int kMaxStreakLevels = 14;

struct StreakReach {
  int levelCount = 0;  // 0: nothing known, so every facet may add light
  // Per level, the s a lookup must fall in to meet a lit texel, whichever
  // filter the level is sampled with; sLow > sHigh for a black level.
  std::array<double, kMaxStreakLevels> sLow{};
  std::array<double, kMaxStreakLevels> sHigh{};
  int textureWidth = 0;
  int textureHeight = 0;
};

// Reads the picture's levels back as the upload built them and notes where
// each is lit. Only level 0 is read when the texture is not mipmapped.
StreakReach MeasureStreakReach(const TextureImage& image, bool mipmapped);

// The coarsest level any fragment of the band can sample when one unit of
// the band's width at distance 1 spans `focalPixels` pixels and no point of
// the band is seen from farther than `farthestView` (a distance already
// divided by the squared cosine of the steepest view onto the wall).
int CoarsestBandLevel(const StreakReach& reach, double focalPixels, double farthestView);

// The band's slices as the band list draws them, in the ring's frame.
std::vector<BandFacet> RingBandFacets();

// The corners of the facets that a lookup of level 0 to `coarsestLevel` can
// carry to a lit texel: every corner when the reach is unknown.
std::vector<ModelPoint> ReachedBandPoints(const std::vector<BandFacet>& facets,
                                          const StreakReach& reach, int coarsestLevel);
