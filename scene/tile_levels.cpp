#include "scene/tile_levels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

#include "render/tile_slab_mesh.h"

namespace {

bool tileLevelsEnabled = true;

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

// Whether the walls read the same at two levels: they carry one texture
// coordinate, (0.875, 1), the back layer's last, and the picture is
// magnified there, so a lookup blends the four texels round it, the
// picture repeating. When all four are alike at both levels, a wall shows
// the same whichever of the two its tile is drawn with.
bool WallsReadAlike(const std::vector<unsigned char>& first, int firstWidth, int firstHeight,
                    const std::vector<unsigned char>& second, int secondWidth, int secondHeight) {
  // The four texels round (0.875, 1) of a level.
  const auto roundWall = [](const std::vector<unsigned char>& texels, int width, int height) {
    const int column = static_cast<int>(std::floor(0.875 * width - 0.5));
    std::array<const unsigned char*, 4> found{};
    std::size_t n = 0;
    for (int row : {height - 1, 0}) {
      for (int x : {column, (column + 1) % width}) {
        found[n++] =
            texels.data() + (static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                             static_cast<std::size_t>(x)) *
                                3;
      }
    }
    return found;
  };
  const unsigned char* wall = roundWall(first, firstWidth, firstHeight)[0];
  for (const auto& level :
       {roundWall(first, firstWidth, firstHeight), roundWall(second, secondWidth, secondHeight)}) {
    for (const unsigned char* texel : level) {
      if (!std::equal(texel, texel + 3, wall)) return false;
    }
  }
  return true;
}

// Made once, when a tile first samples the emblem's second level alone:
// that level as the driver built it, copied into a texture of one level,
// and a slab list that binds the copy.
void MakeSecondLevelCopy(TileLevels& levels, const TextureImage& emblem) {
  levels.secondLevelTried = true;
  if (emblem.textureName == 0 || emblem.width < 2 || emblem.height < 2) return;
  const int width = emblem.width / 2;
  const int height = emblem.height / 2;
  const std::vector<unsigned char> second = ReadTextureLevel(emblem.textureName, 1, width, height);
  if (!WallsReadAlike(ReadTextureLevel(emblem.textureName, 0, emblem.width, emblem.height),
                      emblem.width, emblem.height, second, width, height)) {
    return;
  }
  levels.secondLevelTexture = MakeOneLevelTexture(second, width, height, GL_REPEAT);
  levels.secondLevelList = BuildTileSlabList(levels.secondLevelTexture);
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

bool DriverPicksLevelsAsKnown() {
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return renderer != nullptr && std::strncmp(renderer, "llvmpipe", 8) == 0;
}

// The emblem's level limit is its own state: it is set only around the
// tiles drawn at its first level and is back at GL's default after the last
// of them; and the emblem is bound again after a tile drawn with the copy.
void DrawTilesByLevel(TileLevels& levels, bool byLevel, const TileArray& tiles,
                      const std::array<Matrix4, kTileCount>& clips, const TextureImage& emblem,
                      GLuint slabList, int width, int height) {
  byLevel = byLevel && tileLevelsEnabled && emblem.textureName != 0;
  bool held = false;
  bool copyBound = false;
  for (int i = 0; i < kTileCount; ++i) {
    const auto slot = static_cast<std::size_t>(i);
    int level = byLevel ? SlabSampledLevel(clips[slot], width, height, emblem.width, emblem.height)
                        : kMixedLevels;
    if (level == 1 && !levels.secondLevelTried) MakeSecondLevelCopy(levels, emblem);
    if (level == 1 && levels.secondLevelList == 0) level = kMixedLevels;
    levels.sampledLevel[slot] = level;
    copyBound = level == 1;
    if (copyBound) {
      DrawTile(tiles[slot], levels.secondLevelList);
      continue;
    }
    if ((level == 0) != held) {
      glBindTexture(GL_TEXTURE_2D, emblem.textureName);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, level == 0 ? 0 : 1000);
      held = level == 0;
    }
    DrawTile(tiles[slot], slabList);
  }
  if (held || copyBound) glBindTexture(GL_TEXTURE_2D, emblem.textureName);
  if (held) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 1000);
}

void ReleaseTileLevels(TileLevels& levels) {
  if (levels.secondLevelList != 0) glDeleteLists(levels.secondLevelList, 1);
  if (levels.secondLevelTexture != 0) glDeleteTextures(1, &levels.secondLevelTexture);
  levels = TileLevels{};
}

void SetTileLevelsEnabled(bool enabled) { tileLevelsEnabled = enabled; }
