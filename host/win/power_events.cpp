/*
 * Compares the full 64-bit code, so every value outside the listed cases, unknown ones included,
 * gives false.
 */
#include "host/win/power_events.h"

bool PowerEventEndsSaver(std::uint64_t event) {
  switch (event) {
    case PowerQuerySuspend:
    case PowerSuspend:
    case PowerResumeCritical:
    case PowerResumeSuspend:
    case PowerResumeAutomatic:
      return true;
    default:
      return false;
  }
}
