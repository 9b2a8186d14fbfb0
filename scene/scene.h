// The scene: ten flying tiles and six orbit rings, blended additively on
// black. A host that owns an OpenGL 1.1 context drives it through four
// operations, in this order: SceneSetup once, SceneResize for the first size,
// then SceneFrame and SceneResize in any interleaving, then SceneTeardown
// once, while the context is still current.
#pragma once

#include <cstdint>
#include <optional>

#include "render/gl_headers.h"
#include "scene/animation_clock.h"
#include "render/ring_band_mesh.h"
#include "render/texture_image.h"
#include "scene/flying_tiles.h"
#include "scene/orbit_rings.h"

struct SceneState {
  TileArray sceneTiles;      // kept in ascending depth order whenever drawn
  RingArray sceneRings;      // the index is the ring's placement slot
  TextureImage tileTexture;  // the emblem, on every tile face
  TextureImage ringTexture;  // the streak, around every ring band
  GLuint tileSlabList = 0;
  RingBandMesh ringBand;  // the quadric and the band list
  AnimationClock clock;
  std::uint64_t animationSteps = 0;  // steps taken since process start
};

// Builds GL state, meshes and the random scene. `acceleratedFormat` picks
// the texture filters. The random source is seeded with `seed`, or with the
// calendar time in seconds when none is given.
void SceneSetup(bool acceleratedFormat, std::optional<std::uint32_t> seed = std::nullopt);

// Sets the viewport and projection for a drawing surface of this size; a
// height of 0 is taken as 1. Leaves the matrix mode at GL_MODELVIEW.
void SceneResize(int width, int height);

// Draws the whole scene, then advances the animation one step if one is
// due. The host presents the back buffer afterwards.
void SceneFrame();

// Releases the display lists and the quadric; textures stay until exit.
void SceneTeardown();

// The scene as it stands, for hosts that report it and for tests.
const SceneState& CurrentScene();
