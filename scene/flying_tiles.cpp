#include "scene/flying_tiles.h"

FlyingTile::FlyingTile() { RespawnTile(*this); }

void RespawnTile(FlyingTile& tile) { RespawnTileFrom(tile, SceneRandomDraw); }

bool StepTile(FlyingTile& tile) {
  tile.angle += tile.spinRate;
  bool left = false;
  switch (tile.heading) {
    case HeadingUp:
      tile.y += tile.speed;
      left = tile.y >= kFieldHalfHeight;
      break;
    case HeadingDown:
      tile.y += tile.speed;
      left = tile.y <= -kFieldHalfHeight;
      break;
    case HeadingLeft:
      tile.x += tile.speed;
      left = tile.x <= -kFieldHalfWidth;
      break;
    default:  // HeadingRight
      tile.x += tile.speed;
      left = tile.x >= kFieldHalfWidth;
      break;
  }
  if (left) RespawnTile(tile);
  return left;
}

void DrawTile(const FlyingTile& tile, GLuint tileSlabList) {
  glPushMatrix();
  glTranslatef(tile.x, tile.y, tile.z);
  // Rotating after translating tumbles the tile about its own origin, the
  // centre of the slab's front face, across its line of flight.
  if (tile.heading == HeadingUp || tile.heading == HeadingDown) {
    glRotatef(tile.angle, 1.0f, 0.0f, 0.0f);
  } else {
    glRotatef(tile.angle, 0.0f, 1.0f, 0.0f);
  }
  glColor4f(tile.red, tile.green, tile.blue, tile.alpha);
  glCallList(tileSlabList);
  glPopMatrix();
}

void SortTilesByDepth(TileArray& tiles) {
  // Insertion sort: stable, in place, and ten records need no more. Equal
  // depths are common (ten tiles share 25), and they keep their order.
  for (int i = 1; i < kTileCount; ++i) {
    const FlyingTile moving = tiles[i];
    int j = i;
    while (j > 0 && moving.z < tiles[j - 1].z) {
      tiles[j] = tiles[j - 1];
      --j;
    }
    tiles[j] = moving;
  }
}
