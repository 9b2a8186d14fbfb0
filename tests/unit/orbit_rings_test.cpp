/*
 * Tests how the rings turn, how a ring gets its spin and how the rings are shuffled. Scripted
 * draws go into the functions ending in From, which pins the exact arithmetic and the number of
 * draws taken. The seeded versions then run over many seeds to check ranges and an even deal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "scene/orbit_rings.h"

namespace {

// Replays fixed values in place of the generator. at() throws if the code draws more than the
// script holds, and next tells the test how many were taken.
struct ScriptedDraws {
  std::vector<int> values;
  std::size_t next = 0;
  int operator()() { return values.at(next++); }
};

TEST(OrbitRings, StepKeepsTheAngleWithinZeroTo360WithOneCorrection) {
  // A sum wraps only once it passes an end: 358 + 2 stays 360, but 358 + 4 = 362 becomes 2, and 0
  // - 2 becomes 358. These small whole numbers are exact in a float, so EXPECT_EQ can compare
  // them.
  const struct {
    float angle, rate, expected;
  } cases[] = {
      {358, 2, 360}, {358, 4, 2}, {2, -2, 0},    {0, -2, 358},   {360, 3, 3},
      {0, -6, 354},  {360, 6, 6}, {354, 6, 360}, {180, -5, 175},
  };
  for (const auto& c : cases) {
    OrbitRing ring;
    ring.angle = c.angle;
    ring.spinRate = c.rate;
    StepRing(ring);
    EXPECT_EQ(ring.angle, c.expected) << c.angle << " + " << c.rate;
  }
  OrbitRing ring;
  ring.angle = 2;
  ring.spinRate = -2;
  StepRing(ring);
  StepRing(ring);
  EXPECT_EQ(ring.angle, 358) << "0 stays 0 for its step, then wraps";
}

TEST(OrbitRings, SpinTakesThreeDrawsAndIsNeverStill) {
  // The rows fit angle = first draw modulo 360, speed = second modulo 5 plus 2, and a positive
  // sign for an odd third draw. So 32767, 32767, 32766 give 7, then 2 + 2 = 4, then a minus: -4.
  const struct {
    std::vector<int> draws;
    float angle, rate;
  } cases[] = {
      {{0, 0, 1}, 0, 2},
      {{359, 4, 1}, 359, 6},
      {{360, 5, 0}, 0, -2},
      {{32767, 32767, 32766}, 7, -4},
  };
  for (const auto& c : cases) {
    OrbitRing ring;
    ring.red = 0.5f;
    ScriptedDraws draws{c.draws};
    RandomizeRingSpinFrom(ring, draws);
    EXPECT_EQ(draws.next, 3u);
    EXPECT_EQ(ring.angle, c.angle);
    EXPECT_EQ(ring.spinRate, c.rate);
    EXPECT_EQ(ring.red, 0.5f) << "colour untouched";
  }
  for (std::uint32_t seed = 0; seed < 2000; ++seed) {
    SceneRandomSeed(seed);
    OrbitRing ring;
    RandomizeRingSpin(ring);
    const float magnitude = std::abs(ring.spinRate);
    ASSERT_TRUE(magnitude >= 2 && magnitude <= 6) << seed;
    ASSERT_TRUE(ring.angle >= 0 && ring.angle < 360) << seed;
  }
}

TEST(OrbitRings, ShuffleTakesFiveDrawsAndDealsEveryOrderUniformly) {
  RingArray rings;
  for (int i = 0; i < kRingCount; ++i)
    rings[static_cast<std::size_t>(i)].angle = static_cast<float>(i);
  ScriptedDraws draws{{1, 0, 3, 0, 5}};  // j = 1, 0, 3, 0, 5 for i = 1 to 5
  ShuffleRingsFrom(rings, draws);
  EXPECT_EQ(draws.next, 5u);
  // Two of the five swaps move something: i = 2 with 0 gives 2 1 0 3 4 5, then i = 4 with 0 gives
  // this order.
  const float expected[] = {4, 1, 0, 3, 2, 5};
  for (int i = 0; i < kRingCount; ++i)
    EXPECT_EQ(rings[static_cast<std::size_t>(i)].angle, expected[i]);

  // Over many seeds all 720 orders turn up, at counts a uniform deal gives.
  constexpr int kRuns = 72000;
  std::map<std::vector<int>, int> counts;
  for (int seed = 0; seed < kRuns; ++seed) {
    SceneRandomSeed(static_cast<std::uint32_t>(seed) + 1700000000u);  // seeds are times
    RingArray deal;
    for (int i = 0; i < kRingCount; ++i)
      deal[static_cast<std::size_t>(i)].angle = static_cast<float>(i);
    ShuffleRings(deal);
    std::vector<int> order;
    for (const OrbitRing& r : deal) order.push_back(static_cast<int>(r.angle));
    ++counts[order];
  }
  // This must hold first: an order that was never dealt has no entry in the map, so the sum below
  // would miss it.
  ASSERT_EQ(counts.size(), 720u);
  // 72000 runs over 720 orders make 100 of each, so the last check wants more than 50 of every
  // order.
  const double expectedCount = kRuns / 720.0;
  double chiSquare = 0;
  for (const auto& entry : counts) {
    chiSquare += (entry.second - expectedCount) * (entry.second - expectedCount) / expectedCount;
  }
  // 719 degrees of freedom: a uniform deal gives about 719, give or take 38.
  // (Consecutive seeds of this generator deal even more evenly than chance.)
  EXPECT_LT(chiSquare, 719 + 5 * 38) << chiSquare;
  for (const auto& entry : counts) EXPECT_GT(entry.second, expectedCount / 2);
}

}  // namespace
