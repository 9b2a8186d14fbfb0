#include "render/band_reach.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "render/ring_band_mesh.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

int LevelCountOf(int width, int height) {
  int count = 1;
  for (int side = std::max(width, height); side > 1; side /= 2) ++count;
  return count;
}

// A level GLU did not build leaves the texture incomplete, and an incomplete
// texture is not applied at all: then the whole band shows its colour.
bool LevelIsThere(int level, int width, int height) {
  GLint w = 0, h = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
  return w == width && h == height;
}

// The lit span of one level, widened by what a lookup blends in: a linear
// lookup at s meets columns floor(s w - 1/2) and the next one, a nearest
// one a column within that pair. A lit edge column could wrap round to the
// far end, so the whole band counts then.
void NoteLitSpan(const std::vector<unsigned char>& rgb, int width, int height, double& sLow,
                 double& sHigh) {
  int first = width, last = -1;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const unsigned char* texel = &rgb[(static_cast<std::size_t>(row) * width + column) * 3];
      if (texel[0] == 0 && texel[1] == 0 && texel[2] == 0) continue;
      first = std::min(first, column);
      last = std::max(last, column);
    }
  }
  constexpr double kAll = std::numeric_limits<double>::infinity();
  if (last < 0) {
    sLow = kAll;
    sHigh = -kAll;
  } else if (first == 0 || last == width - 1) {
    sLow = -kAll;
    sHigh = kAll;
  } else {
    sLow = (first - 0.5) / width;
    sHigh = (last + 1.5) / width;
  }
}

}  // namespace

StreakReach MeasureStreakReach(const TextureImage& image, bool mipmapped) {
  StreakReach reach;
  if (image.loaded == 0 || image.textureName == 0) return reach;
  const int levels =
      mipmapped ? std::min(LevelCountOf(image.width, image.height), kMaxStreakLevels) : 1;
  glBindTexture(GL_TEXTURE_2D, image.textureName);
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_SKIP_ROWS, 0);
  glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
  std::vector<unsigned char> rgb;
  bool complete = true;
  for (int level = 0; level < levels && complete; ++level) {
    const int width = std::max(1, image.width >> level);
    const int height = std::max(1, image.height >> level);
    complete = LevelIsThere(level, width, height);
    if (!complete) break;
    rgb.assign(static_cast<std::size_t>(width) * height * 3, 0);
    glGetTexImage(GL_TEXTURE_2D, level, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    NoteLitSpan(rgb, width, height, reach.sLow[level], reach.sHigh[level]);
  }
  glPopClientAttrib();
  if (complete) {
    reach.levelCount = levels;
    reach.textureWidth = image.width;
    reach.textureHeight = image.height;
  }
  return reach;
}

int CoarsestBandLevel(const StreakReach& reach, double focalPixels, double farthestView) {
  const int coarsest = reach.levelCount - 1;
  if (coarsest <= 0) return 0;
  // Texels per unit along the band's width, and along a facet's chord. A
  // driver may take the footprint as the sum of the two rates rather than
  // their root-sum-square: the sum bounds either.
  const double chord = 2.0 * kRingBandRadius * std::sin(kPi / kRingBandSlices);
  const double perUnit =
      reach.textureHeight / kRingBandWidth + reach.textureWidth / (kRingBandSlices * chord);
  const double texelsPerPixel = perUnit * farthestView / focalPixels;
  if (!(texelsPerPixel > 0.0) || !std::isfinite(texelsPerPixel)) return coarsest;
  // The nearest level to lambda, with an eighth of a level to spare for the
  // approximate logarithm samplers use.
  const double level = std::floor(std::log2(texelsPerPixel) + 0.5 + 0.125);
  return static_cast<int>(std::clamp(level, 0.0, static_cast<double>(coarsest)));
}

std::vector<BandFacet> RingBandFacets() {
  std::vector<BandFacet> facets;
  for (int k = 0; k < kRingBandSlices; ++k) {
    const BandVertex corners[4] = {RingBandVertex(k, 0.0), RingBandVertex(k, kRingBandWidth),
                                   RingBandVertex(k + 1, 0.0),
                                   RingBandVertex(k + 1, kRingBandWidth)};
    BandFacet facet;
    for (std::size_t i = 0; i < 4; ++i)
      facet.corners[i] = {corners[i].x, corners[i].y, corners[i].z};
    facet.sLow = std::min(corners[0].s, corners[2].s);
    facet.sHigh = std::max(corners[0].s, corners[2].s);
    facets.push_back(facet);
  }
  return facets;
}

std::vector<ModelPoint> ReachedBandPoints(const std::vector<BandFacet>& facets,
                                          const StreakReach& reach, int coarsestLevel) {
  constexpr double kAll = std::numeric_limits<double>::infinity();
  double sLow = kAll, sHigh = -kAll;
  if (reach.levelCount == 0) {
    sLow = -kAll;
    sHigh = kAll;
  }
  for (int level = 0; level <= coarsestLevel && level < reach.levelCount; ++level) {
    sLow = std::min(sLow, reach.sLow[static_cast<std::size_t>(level)]);
    sHigh = std::max(sHigh, reach.sHigh[static_cast<std::size_t>(level)]);
  }
  // Interpolation may carry s a rounding step past a facet's corners.
  constexpr double kRounding = 1.0 / 4096.0;
  std::vector<ModelPoint> points;
  for (const BandFacet& facet : facets) {
    if (facet.sHigh < sLow - kRounding || facet.sLow > sHigh + kRounding) continue;
    points.insert(points.end(), facet.corners.begin(), facet.corners.end());
  }
  const auto key = [](const ModelPoint& p) { return std::make_tuple(p.x, p.y, p.z); };
  std::sort(points.begin(), points.end(),
            [&](const ModelPoint& a, const ModelPoint& b) { return key(a) < key(b); });
  points.erase(
      std::unique(points.begin(), points.end(),
                  [&](const ModelPoint& a, const ModelPoint& b) { return key(a) == key(b); }),
      points.end());
  return points;
}
