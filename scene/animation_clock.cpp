#include "scene/animation_clock.h"

#include <chrono>

namespace {

std::uint32_t SteadyClockTick() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return static_cast<std::uint32_t>(ms);
}

SceneTickSource tickSource = SteadyClockTick;

}  // namespace

void SetSceneTickSource(SceneTickSource source) {
  tickSource = source != nullptr ? source : SteadyClockTick;
}

std::uint32_t ReadSceneTick() { return tickSource(); }

void StartAnimationClock(AnimationClock& clock) {
  clock.intervalMs = kAnimationIntervalMs;
  clock.lastTick = ReadSceneTick();
}

bool AnimationStepDue(AnimationClock& clock) {
  const std::uint32_t firstReading = ReadSceneTick();
  // Unsigned subtraction absorbs the wrap of the tick counter.
  const std::uint32_t elapsed = firstReading - clock.lastTick;
  clock.accumulatedMs =
      static_cast<float>(static_cast<double>(elapsed) + static_cast<double>(clock.accumulatedMs));
  // The second reading, not the first, becomes the new reference: time spent
  // between the two is not counted.
  clock.lastTick = ReadSceneTick();
  if (clock.accumulatedMs >= clock.intervalMs) {
    clock.accumulatedMs = 0.0f;
    return true;
  }
  return false;
}
