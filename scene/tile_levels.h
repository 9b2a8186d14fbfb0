// Tiles drawn at one level of the emblem. A tile whose faces sample only
// one of the emblem's levels is drawn with a texture that holds that level
// alone, which spares the driver choosing a level for each of its
// fragments: the emblem itself held to its first level
// (GL_TEXTURE_MAX_LEVEL 0), or a one-level copy of its second level with a
// slab list of its own. It is exact because the level held is the one every
// fragment of the tile would have chosen, with the same texels. Only where
// the driver picks levels as worked out here (Mesa's software rasterizer)
// and only without a depth buffer.
//
// Whether a tile's faces sample only one of the emblem's levels: a lookup
// picks the level nearest to log2 of rho, the largest step in texels that
// one pixel makes along either window axis (Mesa's software rasterizer may
// take the longest step instead; both are worked out): below a rho of the
// square root of 2 that is the first level, up to twice that the second.
// A face drawn with a texture that holds that level alone shows the same
// pixels without the driver choosing a level for each of its fragments.
#pragma once

#include <array>

#include "render/gl_headers.h"
#include "render/texture_image.h"
#include "scene/flying_tiles.h"
#include "scene/matrix4.h"

struct TileLevels {
  bool known = false;   // the driver picks levels as worked out here
  bool active = false;  // and the surface has no depth buffer
  // The copy of the second level, made when a tile first samples it alone:
  // tried once; without a name it could not be made, or the walls would
  // not show the same there.
  bool secondLevelTried = false;
  GLuint secondLevelTexture = 0;
  GLuint secondLevelList = 0;
  // The level each tile of the last frame was drawn with alone, in drawing
  // order, or kMixedLevels.
  std::array<int, kTileCount> sampledLevel{};
};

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

// Whether the current context's driver picks levels as worked out here.
bool DriverPicksLevelsAsKnown();

// Draws the tiles in order with `slabList`, each at its one level where
// `byLevel` and the tile's clip matrix (`clips`, in the same order) say so,
// on a `width` x `height` surface. The emblem's level limit is back at GL's
// default afterwards, and the emblem bound.
void DrawTilesByLevel(TileLevels& levels, bool byLevel, const TileArray& tiles,
                      const std::array<Matrix4, kTileCount>& clips, const TextureImage& emblem,
                      GLuint slabList, int width, int height);

// Deletes the copy and its list, and forgets what was found.
void ReleaseTileLevels(TileLevels& levels);

// The switch for benchmarks and tests: off, every tile is drawn with the
// emblem whole. On by default.
void SetTileLevelsEnabled(bool enabled);
