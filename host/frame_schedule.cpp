#include "host/frame_schedule.h"

void StartFrameSchedule(FrameSchedule& schedule, std::int64_t periodUs, std::int64_t nowUs) {
  schedule.periodUs = periodUs;
  schedule.nextUs = nowUs;
}

std::int64_t TakeScheduledFrame(FrameSchedule& schedule, std::int64_t nowUs) {
  std::int64_t scheduled = schedule.nextUs;
  // With no period every frame is late by a whole period: each reads the
  // real time.
  if (nowUs - scheduled >= schedule.periodUs) scheduled = nowUs;
  schedule.nextUs = scheduled + schedule.periodUs;
  return scheduled;
}
