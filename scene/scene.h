// The scene: ten flying tiles and six orbit rings, blended additively on
// black. A host that owns an OpenGL 1.1 context drives it through four
// operations, in this order: SceneSetup once, SceneResize for the first size,
// then SceneFrame and SceneResize in any interleaving, then SceneTeardown
// once, while the context is still current.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "render/gl_headers.h"
#include "scene/animation_clock.h"
#include "render/ring_band_mesh.h"
#include "render/band_reach.h"
#include "render/texture_image.h"
#include "scene/band_scissor.h"
#include "scene/drawn_boxes.h"
#include "scene/flying_tiles.h"
#include "scene/orbit_rings.h"

// The surface the frame is fitted to: its size and projection, and where
// the rings' bands can light it, so that the frame leaves undrawn what would
// add nothing. Only a surface without a depth buffer allows that: with one,
// the black parts of a band hide what is drawn after it.
struct SurfaceFit {
  bool active = false;            // the surface has no depth buffer and the band is measured
  StreakReach reach;              // where the streak's picture is lit, level by level
  std::vector<BandFacet> facets;  // the band as the list draws it
  std::vector<ModelPoint> reachedPoints;  // corners of the facets lit at this size
  Matrix4 projection{};
  int width = 0;
  int height = 0;
};

struct SceneState {
  TileArray sceneTiles;      // kept in ascending depth order whenever drawn
  RingArray sceneRings;      // the index is the ring's placement slot
  TextureImage tileTexture;  // the emblem, on every tile face
  TextureImage ringTexture;  // the streak, around every ring band
  GLuint tileSlabList = 0;
  RingBandMesh ringBand;  // the quadric and the band list
  AnimationClock clock;
  std::uint64_t animationSteps = 0;  // steps taken since process start
  SurfaceFit surfaceFit;
  // The last frame's scissor for each ring slot; empty: the ring was skipped.
  std::array<WindowBox, kRingCount> ringBoxes{};
  DrawnBoxes drawnBoxes;         // where the last frame can have drawn
  bool surfaceHasDepth = false;  // as the last resize found the surface
};

// Builds GL state, meshes and the random scene. `acceleratedFormat` picks
// the texture filters. The random source is seeded with `seed`, or with the
// calendar time in seconds when none is given.
void SceneSetup(bool acceleratedFormat, std::optional<std::uint32_t> seed = std::nullopt);

// Sets the viewport and projection for a drawing surface of this size; a
// height of 0 is taken as 1. Leaves the matrix mode at GL_MODELVIEW.
void SceneResize(int width, int height);

// Draws the whole scene, then advances the animation one step if one is
// due. The host presents the back buffer afterwards. With `previous`, the
// boxes the frame before drew in, the host promises that the back buffer
// still holds that frame and is black outside them: only they and this
// frame's own boxes are cleared. Without, the whole surface is.
void SceneFrame(const DrawnBoxes* previous = nullptr);

// Releases the display lists and the quadric; textures stay until exit.
void SceneTeardown();

// Tests compare frames drawn with and without the savings (the unlit band
// facets, the rings out of view); they are on unless a test turns them off.
void SetSceneSavingsForTests(bool enabled);

// The scene as it stands, for hosts that report it and for tests.
const SceneState& CurrentScene();
