#include "host/linux/frame_schedule.h"

#include <cstdlib>
#include <ctime>

void StartFrameSchedule(FrameSchedule& schedule, std::int64_t periodUs, std::int64_t nowUs) {
  schedule.periodUs = periodUs;
  schedule.nextUs = nowUs;
}

std::int64_t TakeScheduledFrame(FrameSchedule& schedule, std::int64_t nowUs) {
  std::int64_t scheduled = DueWithinPeriod(schedule, schedule.nextUs, nowUs);
  // With no period every frame is late by a whole period: each reads the
  // real time.
  if (nowUs - scheduled >= schedule.periodUs) scheduled = nowUs;
  schedule.nextUs = scheduled + schedule.periodUs;
  return scheduled;
}

std::int64_t DueWithinPeriod(const FrameSchedule& schedule, std::int64_t dueUs,
                             std::int64_t nowUs) {
  // A frame drawn ahead waits at most one period for its deadline.
  return dueUs - nowUs > schedule.periodUs ? nowUs : dueUs;
}

std::int64_t MonotonicUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::FILE* OpenFrameLog() {
  const char* path = std::getenv("KEVALO3D_FRAME_LOG");
  std::FILE* log = path != nullptr ? std::fopen(path, "w") : nullptr;
  if (log != nullptr) std::setvbuf(log, nullptr, _IOLBF, 0);
  return log;
}
