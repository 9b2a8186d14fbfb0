#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scene/animation_clock.h"

namespace {

std::uint32_t virtualNow = 0;
std::uint32_t readAdvance = 0;  // added after every reading

std::uint32_t VirtualTick() {
  const std::uint32_t now = virtualNow;
  virtualNow += readAdvance;
  return now;
}

class AnimationClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSceneTickSource(VirtualTick);
    readAdvance = 0;
  }
  void TearDown() override { SetSceneTickSource(nullptr); }

  // Starts a clock at `start` and runs frames `gaps` ms apart; returns one
  // character a frame, 'S' where it stepped.
  static std::string Run(std::uint32_t start, const std::vector<std::uint32_t>& gaps) {
    virtualNow = start;
    AnimationClock clock;
    StartAnimationClock(clock);
    std::string pattern;
    for (std::uint32_t gap : gaps) {
      virtualNow += gap;
      pattern += AnimationStepDue(clock) ? 'S' : '.';
    }
    return pattern;
  }
};

struct ClockCase {
  const char* name;
  std::uint32_t start;
  std::vector<std::uint32_t> gaps;
  std::string expected;
};

TEST_F(AnimationClockTest, StepsOncePerGatheredIntervalAtAnyUptime) {
  const std::vector<std::uint32_t> every33(8, 33);
  const std::vector<std::uint32_t> every40(6, 40);
  const std::vector<std::uint32_t> every1(40, 1);
  const ClockCase cases[] = {
      // 33 is just under 33.333332: every second frame steps, the excess dropped.
      {"33 ms frames", 0, every33, ".S.S.S.S"},
      {"40 ms frames", 0, every40, "SSSSSS"},
      {"a ten second pause steps once", 0, {10000, 1, 33}, "S.S"},
      {"1 ms frames gather to 34", 0, every1, std::string(33, '.') + "S......"},
      // A float reference would lose whole milliseconds from here on.
      {"33 ms frames at 2^24", 1u << 24, every33, ".S.S.S.S"},
      {"33 ms frames at 2^24 + 1", (1u << 24) + 1, every33, ".S.S.S.S"},
      {"33 ms frames at 2^31", 1u << 31, every33, ".S.S.S.S"},
      {"40 ms frames at 2^31 + 3", (1u << 31) + 3, every40, "SSSSSS"},
      {"33 ms frames across the 2^32 wrap", 0xFFFFFFFFu - 70, every33, ".S.S.S.S"},
      {"40 ms frames across the 2^32 wrap", 0xFFFFFFFFu - 50, every40, "SSSSSS"},
  };
  for (const ClockCase& c : cases) {
    EXPECT_EQ(Run(c.start, c.gaps), c.expected) << c.name;
  }
}

TEST_F(AnimationClockTest, GathersExactMillisecondsAndDropsTheExcess) {
  for (std::uint32_t start : {0u, 1u << 24, (1u << 31) + 7u, 0xFFFFFFF0u}) {
    virtualNow = start;
    AnimationClock clock;
    StartAnimationClock(clock);
    EXPECT_EQ(clock.intervalMs, 33.333332f);
    virtualNow += 33;
    EXPECT_FALSE(AnimationStepDue(clock));
    EXPECT_EQ(clock.accumulatedMs, 33.0f) << start;
    virtualNow += 5;
    EXPECT_TRUE(AnimationStepDue(clock));
    EXPECT_EQ(clock.accumulatedMs, 0.0f) << "reset to 0, not carried: " << start;
  }
}

TEST_F(AnimationClockTest, TheSecondReadingBecomesTheReference) {
  virtualNow = 100;
  AnimationClock clock;
  StartAnimationClock(clock);
  // Each reading now moves the clock on by 4 ms: the time between a call's
  // two readings belongs to no frame.
  readAdvance = 4;
  virtualNow = 120;
  EXPECT_FALSE(AnimationStepDue(clock));
  EXPECT_EQ(clock.accumulatedMs, 20.0f);
  EXPECT_EQ(clock.lastTick, 124u);
  virtualNow = 134;
  EXPECT_FALSE(AnimationStepDue(clock));
  EXPECT_EQ(clock.accumulatedMs, 30.0f);
}

TEST_F(AnimationClockTest, StartKeepsTheGatheredTime) {
  AnimationClock clock;
  clock.accumulatedMs = 30.0f;
  virtualNow = 500;
  StartAnimationClock(clock);
  EXPECT_EQ(clock.accumulatedMs, 30.0f);
  virtualNow = 504;
  EXPECT_TRUE(AnimationStepDue(clock));
}

}  // namespace
