// Which power notices end the saver. The system sends WM_POWERBROADCAST for
// a suspend and a resume, and also for a switch between mains and battery,
// a change of battery level or a power setting: a laptop's saver must not
// end on those with nobody at the keyboard.
#pragma once

#include <cstdint>

// The event codes, as the platform's wParam carries them.
enum PowerEvent : std::uint32_t {
  PowerQuerySuspend = 0x0000,
  PowerSuspend = 0x0004,
  PowerResumeCritical = 0x0006,
  PowerResumeSuspend = 0x0007,
  PowerBatteryLow = 0x0009,
  PowerStatusChange = 0x000A,
  PowerOemEvent = 0x000B,
  PowerResumeAutomatic = 0x0012,
  PowerSettingChange = 0x8013,
};

// True for the notices that mean the machine is going to sleep or has just
// woken.
bool PowerEventEndsSaver(std::uint64_t event);
