/*
 * Checks how flying tiles are respawned, moved and sorted, without drawing anything. Respawns are
 * fed from a script of fixed draws, so every colour, speed and position can be worked out by hand;
 * Respawned also gives the step test its starting tile, whose fields are then overwritten.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "scene/flying_tiles.h"

namespace {

// Hands out a fixed list of draws, in order.
struct ScriptedDraws {
  std::vector<int> values;
  std::size_t next = 0;
  // at() throws when more draws are asked for than were scripted.
  int operator()() { return values.at(next++); }
};

FlyingTile Respawned(std::vector<int> draws) {
  FlyingTile tile;
  ScriptedDraws script{std::move(draws)};
  RespawnTileFrom(tile, script);
  // Reading next afterwards works only because the respawn advances this very object, not a copy.
  EXPECT_EQ(script.next, 8u) << "a respawn takes exactly eight draws";
  return tile;
}

TEST(FlyingTiles, RespawnTakesEightDrawsInOrder) {
  // In order: red, green, blue, alpha, heading, speed, depth, place. Colours are draw / 255 + 0.3,
  // so 51 gives 0.5. Speed is 0.5 + 100 / 100, negative for this heading; depth is -5 - 24 = -29;
  // the place is 0.5 * 60 - 29.99 = 0.01.
  const FlyingTile tile = Respawned({255, 0, 128, 51, 2, 100, 24, 50});
  EXPECT_FLOAT_EQ(tile.red, 1.3f);
  EXPECT_FLOAT_EQ(tile.green, 0.3f);
  EXPECT_FLOAT_EQ(tile.blue, 128.0f / 255.0f + 0.3f);
  EXPECT_FLOAT_EQ(tile.alpha, 0.5f);
  EXPECT_EQ(tile.heading, HeadingLeft);
  EXPECT_FLOAT_EQ(tile.speed, -1.5f);
  EXPECT_FLOAT_EQ(tile.spinRate, -1.5f * 7.5f);
  EXPECT_EQ(tile.z, -29.0f);
  EXPECT_FLOAT_EQ(tile.x, 39.99f);
  EXPECT_NEAR(tile.y, 0.01f, 1e-5f);
  EXPECT_EQ(tile.angle, 0.0f);
}

TEST(FlyingTiles, EachHeadingEntersOppositeItsExitWithItsSigns) {
  struct Case {
    int headingDraw;
    Heading heading;
    float speedSign;
    float spinSign;
    float x;  // NaN where the place along the edge decides
    float y;
  };
  // NaN marks the coordinate that the place draw decides, and the test below picks its branch by
  // it.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {0, HeadingUp, 1, -1, nan, -29.99f},
      {1, HeadingDown, -1, 1, nan, 29.99f},
      {2, HeadingLeft, -1, -1, 39.99f, nan},
      {3, HeadingRight, 1, 1, -39.99f, nan},
  };
  for (const Case& c : cases) {
    // Place draw 0 puts the tile at the low end of its edge, 99 at the high end.
    for (int place : {0, 99}) {
      const FlyingTile tile = Respawned({7, 7, 7, 7, c.headingDraw, 0, 0, place});
      EXPECT_EQ(tile.heading, c.heading);
      EXPECT_FLOAT_EQ(tile.speed, 0.5f * c.speedSign) << c.heading;
      EXPECT_FLOAT_EQ(tile.spinRate, 3.75f * c.spinSign) << c.heading;
      EXPECT_EQ(tile.z, -5.0f);
      // Draw 99 gives 0.99, so the high ends are 39.21 along x and 29.41 along y, short of the
      // corner.
      const float along = place == 0 ? 0.0f : 0.99f;
      if (std::isnan(c.x)) {
        EXPECT_NEAR(tile.x, along * 80.0f - 39.99f, 1e-4f) << c.heading;
        EXPECT_FLOAT_EQ(tile.y, c.y);
      } else {
        EXPECT_FLOAT_EQ(tile.x, c.x);
        EXPECT_NEAR(tile.y, along * 60.0f - 29.99f, 1e-4f) << c.heading;
      }
    }
  }
}

TEST(FlyingTiles, ExitBoundsAreInclusive) {
  struct Case {
    Heading heading;
    float start;
    float speed;
    bool leaves;
  };
  // The bounds are 40 sideways and 30 up and down, and reaching one exactly counts as leaving:
  // 39.5 + 0.5 leaves, 39.0 + 0.5 stays.
  const Case cases[] = {
      {HeadingRight, 39.5f, 0.5f, true},  {HeadingRight, 39.0f, 0.5f, false},
      {HeadingDown, -29.5f, -0.5f, true}, {HeadingDown, -29.0f, -0.5f, false},
      {HeadingUp, 29.5f, 0.5f, true},     {HeadingUp, 29.25f, 0.5f, false},
      {HeadingLeft, -39.5f, -0.5f, true}, {HeadingLeft, -39.0f, -0.5f, false},
  };
  for (const Case& c : cases) {
    // Heading values start at 1 but their draws at 0, hence the - 1. The depth draw of 3 gives the
    // z of -8 checked below.
    FlyingTile tile = Respawned({0, 0, 0, 0, c.heading - 1, 0, 3, 0});
    const bool vertical = c.heading == HeadingUp || c.heading == HeadingDown;
    (vertical ? tile.y : tile.x) = c.start;
    tile.speed = c.speed;
    tile.spinRate = 2.0f;
    tile.angle = 10.0f;
    EXPECT_EQ(StepTile(tile), c.leaves) << c.heading << " from " << c.start;
    if (c.leaves) {
      EXPECT_EQ(tile.angle, 0.0f) << "respawned within the step";
    } else {
      EXPECT_EQ(tile.angle, 12.0f);
      // These starts and speeds are exact in binary, so plain equality holds.
      EXPECT_EQ(vertical ? tile.y : tile.x, c.start + c.speed);
      EXPECT_EQ(tile.z, -8.0f) << "depth changes only at respawn";
    }
  }
}

TEST(FlyingTiles, SortIsStableByAscendingDepth) {
  TileArray tiles;
  const float depths[kTileCount] = {-12, -7, -12, -29, -5, -7, -12, -20, -5, -29};
  for (int i = 0; i < kTileCount; ++i) {
    tiles[static_cast<std::size_t>(i)].z = depths[i];
    tiles[static_cast<std::size_t>(i)].angle = static_cast<float>(i);  // marks the record
  }
  SortTilesByDepth(tiles);
  // Most negative depth first, ties in their old order: -29 was in slots 3 and 9, then -20 in 7,
  // then -12 in 0, 2 and 6.
  const float expectedMarks[kTileCount] = {3, 9, 7, 0, 2, 6, 1, 5, 4, 8};
  for (int i = 0; i < kTileCount; ++i) {
    EXPECT_EQ(tiles[static_cast<std::size_t>(i)].angle, expectedMarks[i]) << "slot " << i;
  }
}

}  // namespace
