// Flying tiles: ten tinted slabs that cross the field along one of four
// headings, tumbling, and re-enter at a random edge as soon as they leave.
#pragma once

#include <array>
#include <cstdint>

#include "render/gl_headers.h"
#include "scene/scene_random.h"

enum Heading : std::int32_t {
  HeadingUp = 1,
  HeadingDown = 2,
  HeadingLeft = 3,
  HeadingRight = 4,
};

struct FlyingTile {
  float red;
  float green;
  float blue;
  float alpha;
  float angle;     // tumble, degrees; restarts at 0 on every respawn
  float spinRate;  // degrees per animation step
  float speed;     // world units per animation step, signed along the axis
  float x;
  float y;
  float z;  // an integer from -5 to -29; changes only at respawn
  std::int32_t heading;

  // A new record is a respawned one, so even the records built before the
  // random source is seeded hold a whole state.
  FlyingTile();
};

constexpr int kTileCount = 10;
using TileArray = std::array<FlyingTile, kTileCount>;

// The field the tiles cross, in world units before the camera offset.
constexpr float kFieldHalfWidth = 40.0f;
constexpr float kFieldHalfHeight = 30.0f;

// Gives the tile a new random state from eight draws of `draw`, always in
// the order red, green, blue, alpha, heading, speed, depth, place on the edge.
template <typename DrawFn>
void RespawnTileFrom(FlyingTile& tile, DrawFn&& draw) {
  constexpr float kColourScale = 1.0f / 255.0f;
  constexpr float kColourFloor = 0.3f;
  tile.angle = 0.0f;
  tile.red = static_cast<float>(draw() % 256) * kColourScale + kColourFloor;
  tile.green = static_cast<float>(draw() % 256) * kColourScale + kColourFloor;
  tile.blue = static_cast<float>(draw() % 256) * kColourScale + kColourFloor;
  tile.alpha = static_cast<float>(draw() % 256) * kColourScale + kColourFloor;
  tile.heading = draw() % 4 + 1;
  tile.speed = static_cast<float>(draw() % 101) * 0.01f + 0.5f;
  tile.spinRate = tile.speed * 7.5f;
  tile.z = static_cast<float>(-5 - draw() % 25);
  // With these signs the leading edge of every tile turns away from the
  // viewer as it starts to tumble, whichever way it flies.
  switch (tile.heading) {
    case HeadingUp:
      tile.spinRate = -tile.spinRate;
      tile.y = -29.99f;
      tile.x = static_cast<float>(draw() % 100) * 0.01f * 80.0f - 39.99f;
      break;
    case HeadingDown:
      tile.speed = -tile.speed;
      tile.y = 29.99f;
      tile.x = static_cast<float>(draw() % 100) * 0.01f * 80.0f - 39.99f;
      break;
    case HeadingLeft:
      tile.speed = -tile.speed;
      tile.spinRate = -tile.spinRate;
      tile.x = 39.99f;
      tile.y = static_cast<float>(draw() % 100) * 0.01f * 60.0f - 29.99f;
      break;
    default:  // HeadingRight
      tile.x = -39.99f;
      tile.y = static_cast<float>(draw() % 100) * 0.01f * 60.0f - 29.99f;
      break;
  }
}

// Respawns the tile from the scene random source.
void RespawnTile(FlyingTile& tile);

// Advances the tile one animation step; true when it left the field (the
// bounds are inclusive) and was respawned within this step.
bool StepTile(FlyingTile& tile);

// Draws the tile with the slab list under the current modelview, which it
// leaves as it found it.
void DrawTile(const FlyingTile& tile, GLuint tileSlabList);

// Stable sort by ascending z, farthest first, so the tiles draw back to front.
void SortTilesByDepth(TileArray& tiles);
