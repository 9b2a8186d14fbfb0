// The animation clock: a gate that lets the scene step at most once per frame
// and at most once per 33.333332 ms of gathered time.
#pragma once

#include <cstdint>

// Milliseconds since some fixed start, wrapping after 2^32. The host supplies
// it; tests and the headless renderer supply a virtual clock.
using SceneTickSource = std::uint32_t (*)();

struct AnimationClock {
  // The reference reading, kept exact: a float would lose whole milliseconds
  // past 2^24 ms of uptime and stall across the 2^32 wrap.
  std::uint32_t lastTick = 0;
  float accumulatedMs = 0.0f;
  float intervalMs = 0.0f;
};

// The single-precision value nearest 100/3: thirty steps a second at most.
constexpr float kAnimationIntervalMs = 33.333332f;

// Installs the tick source; passing nullptr restores the default, a monotonic
// millisecond count of the C++ runtime.
void SetSceneTickSource(SceneTickSource source);
std::uint32_t ReadSceneTick();

// Sets the interval and takes the reference reading; the gathered time is
// left as it is.
void StartAnimationClock(AnimationClock& clock);

// Adds the time since the last reading; true, with the gathered time dropped
// back to 0, once a whole interval has gathered.
bool AnimationStepDue(AnimationClock& clock);
