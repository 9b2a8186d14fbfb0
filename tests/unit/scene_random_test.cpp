#include <gtest/gtest.h>

#include "scene/scene.h"
#include "scene/scene_random.h"

// The Windows C runtime's rand after srand(1): the sequence every platform
// must reproduce so that a seed means the same scene everywhere.
TEST(SceneRandom, MatchesTheWindowsRuntimeSequence) {
  SceneRandomSeed(1);
  const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
  for (int value : expected) EXPECT_EQ(SceneRandomDraw(), value);
}

TEST(SceneRandom, StaysWithinZeroTo32767AndResumesFromItsState) {
  SceneRandomSeed(0xdeadbeef);
  int lowest = kSceneRandomMax;
  int highest = 0;
  for (int i = 0; i < 200000; ++i) {
    const int draw = SceneRandomDraw();
    lowest = std::min(lowest, draw);
    highest = std::max(highest, draw);
  }
  EXPECT_EQ(lowest, 0);
  EXPECT_EQ(highest, kSceneRandomMax);

  const std::uint32_t saved = SceneRandomState();
  const int a = SceneRandomDraw();
  const int b = SceneRandomDraw();
  SceneRandomSeed(saved);
  EXPECT_EQ(SceneRandomDraw(), a);
  EXPECT_EQ(SceneRandomDraw(), b);
}

// The tile records are built by a respawn during static initialisation; the
// generator must already be in its unseeded state (as seeded with 1) then.
TEST(SceneRandom, TilesBuiltBeforeMainDrawFromTheUnseededGenerator) {
  SceneRandomSeed(1);
  for (int i = 0; i < kTileCount; ++i) {
    FlyingTile expected = CurrentScene().sceneTiles[static_cast<std::size_t>(i)];
    RespawnTile(expected);
    const FlyingTile& built = CurrentScene().sceneTiles[static_cast<std::size_t>(i)];
    EXPECT_EQ(built.red, expected.red) << "tile " << i;
    EXPECT_EQ(built.x, expected.x) << "tile " << i;
    EXPECT_EQ(built.y, expected.y) << "tile " << i;
    EXPECT_EQ(built.heading, expected.heading) << "tile " << i;
  }
}
