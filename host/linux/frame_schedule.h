// Frame pacing on absolute deadlines, shared by the saver hosts. Each frame
// is handed its scheduled time, so the scene's clock reads the period itself
// rather than the jitter of the wake-up.
#pragma once

#include <cstdint>
#include <cstdio>

#include "scene/animation_clock.h"

// The shortest frame period at which every frame steps the animation: the
// scene reads its clock in whole milliseconds and steps once a whole
// interval has gathered since the last step, so a gap of 33 ms never steps
// and a shorter period only skips steps. A saver's --delay under it runs at
// it: no frame is shown that could not show a new step. Every period at or
// above it steps every frame on the schedule, since each gap then reads at
// least this many whole milliseconds.
constexpr std::int64_t WholeMillisecondsAtLeast(float ms) {
  const auto whole = static_cast<std::int64_t>(ms);
  return static_cast<float>(whole) < ms ? whole + 1 : whole;
}
constexpr std::int64_t kSteppingPeriodUs = WholeMillisecondsAtLeast(kAnimationIntervalMs) * 1000;

struct FrameSchedule {
  std::int64_t periodUs = 0;
  std::int64_t nextUs = 0;  // when the next frame is due
};

// The first frame is due at `nowUs`.
void StartFrameSchedule(FrameSchedule& schedule, std::int64_t periodUs, std::int64_t nowUs);

// Takes the next frame, drawn at `nowUs`, and returns the time it is to be
// shown, which is also its time for the scene's clock: the scheduled time
// while frames keep up, so every gap reads the period; the real time for a
// frame late by a whole period, which starts a new schedule instead of a
// burst of catch-up frames and so reads the real gap (a pause still steps
// the animation once). A deadline further ahead than one period means the
// clock was set back: that too starts a new schedule from `nowUs`.
std::int64_t TakeScheduledFrame(FrameSchedule& schedule, std::int64_t nowUs);

// The time a host waits for a frame due at `dueUs`, seen at `nowUs`: `dueUs`,
// or `nowUs` when that lies further ahead than one period (the clock was set
// back), so that no wait outlasts a period and the picture never freezes for
// the length of the jump.
std::int64_t DueWithinPeriod(const FrameSchedule& schedule, std::int64_t dueUs, std::int64_t nowUs);

// Microseconds on the monotonic clock: the hosts' one time source.
std::int64_t MonotonicUs();

// For benchmarks: the file $KEVALO3D_FRAME_LOG names, written a line at a
// time (readers follow it while the saver runs), or nullptr. Each line holds
// the time of a frame's present in microseconds, the animation steps taken
// so far and the surface's width and height. A name that is not a regular
// file, or cannot be written, is said in one line and the saver runs on
// without a log.
std::FILE* OpenFrameLog();
