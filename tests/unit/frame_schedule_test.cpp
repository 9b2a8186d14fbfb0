#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "host/linux/command_line.h"
#include "host/linux/frame_loop.h"
#include "host/linux/frame_schedule.h"
#include "host/linux/host_seed.h"
#include "scene/animation_clock.h"

namespace {

std::uint32_t frameTickMs = 0;
std::uint32_t FrameTick() { return frameTickMs; }

// Runs frames at the default period whose wake-ups land `lateUs[i % n]`
// after their deadline (the pause, if any, before frame `pauseAt`), and
// feeds the scheduled frame times to the scene's clock. Returns one
// character a frame, 'S' where the animation stepped.
std::string RunFrames(std::int64_t startUs, int frames, const std::vector<std::int64_t>& lateUs,
                      int pauseAt = -1, std::int64_t pauseUs = 0) {
  SetSceneTickSource(FrameTick);
  FrameSchedule schedule;
  StartFrameSchedule(schedule, 34000, startUs);
  frameTickMs = static_cast<std::uint32_t>(startUs / 1000);
  AnimationClock clock;
  StartAnimationClock(clock);
  std::string pattern;
  for (int frame = 0; frame < frames; ++frame) {
    std::int64_t now = schedule.nextUs + lateUs[static_cast<std::size_t>(frame) % lateUs.size()];
    if (frame == pauseAt) now += pauseUs;
    frameTickMs = static_cast<std::uint32_t>(TakeScheduledFrame(schedule, now) / 1000);
    pattern += AnimationStepDue(clock) ? 'S' : '.';
  }
  SetSceneTickSource(nullptr);
  return pattern;
}

TEST(FrameSchedule, EveryFrameOnScheduleStepsHoweverTheWakeUpJitters) {
  // Wake-ups up to 33 ms late, at starts that do and do not fall on a whole
  // millisecond: read as real times, gaps of 33 ms would lose steps.
  const std::vector<std::int64_t> jitter = {0, 900, 30, 1999, 33000, 10, 2500, 0, 700};
  for (const std::int64_t start : {0LL, 999LL, 123456789LL, 4294967295000LL}) {
    EXPECT_EQ(RunFrames(start, 300, jitter).substr(1), std::string(299, 'S')) << start;
  }
}

TEST(FrameSchedule, AHostOnABusyCoreStepsEveryFrame) {
  // A host that draws each frame ahead and presents it on its deadline, on
  // a core it shares with a process that never sleeps: a drawing and a
  // wake-up each take anything up to several periods. Every frame after
  // the first steps the animation once, and none is shown before its time.
  SetSceneTickSource(FrameTick);
  const std::int64_t periodUs = 34000;
  const std::vector<std::int64_t> drawUs = {3000, 40000, 9000, 120000, 33000, 2000, 70000, 15000};
  const std::vector<std::int64_t> lateUs = {0, 51000, 2000, 0, 34001, 900, 100000, 17000, 0};
  std::int64_t realUs = 1000000;
  FrameSchedule schedule;
  StartFrameSchedule(schedule, periodUs, realUs);
  frameTickMs = static_cast<std::uint32_t>(realUs / 1000);
  AnimationClock clock;
  StartAnimationClock(clock);
  std::string pattern;
  for (std::size_t frame = 0; frame < 300; ++frame) {
    const std::int64_t showAtUs = TakeScheduledFrame(schedule, realUs);
    frameTickMs = static_cast<std::uint32_t>(showAtUs / 1000);
    pattern += AnimationStepDue(clock) ? 'S' : '.';
    realUs += drawUs[frame % drawUs.size()];
    realUs = std::max(realUs, DueWithinPeriod(schedule, showAtUs, realUs)) +
             lateUs[frame % lateUs.size()];
    EXPECT_GE(realUs, showAtUs) << frame;
  }
  SetSceneTickSource(nullptr);
  EXPECT_EQ(pattern, "." + std::string(299, 'S'));
}

TEST(FrameSchedule, ALateFrameStartsANewScheduleAndReadsTheRealGap) {
  // A 10 s pause (a stopped process): the frame after it steps once, and the
  // schedule goes on from there instead of drawing catch-up frames.
  FrameSchedule schedule;
  StartFrameSchedule(schedule, 34000, 0);
  EXPECT_EQ(TakeScheduledFrame(schedule, 0), 0);
  EXPECT_EQ(TakeScheduledFrame(schedule, 34000 + 5000), 34000);
  EXPECT_EQ(TakeScheduledFrame(schedule, 10000000), 10000000);
  EXPECT_EQ(schedule.nextUs, 10034000);
  EXPECT_EQ(RunFrames(0, 10, {100}, 5, 10000000), ".SSSSSSSSS");

  // With no period every frame is drawn at once and reads the real time.
  StartFrameSchedule(schedule, 0, 500);
  EXPECT_EQ(TakeScheduledFrame(schedule, 500), 500);
  EXPECT_EQ(TakeScheduledFrame(schedule, 2700), 2700);
}

TEST(FrameSchedule, AClockSetBackStartsANewScheduleInsteadOfFreezing) {
  // {period, next deadline, clock reading}: the frame's time, the next
  // deadline, and when a host that drew it ahead waits for it.
  struct Case {
    std::int64_t periodUs, nextUs, nowUs, scheduledUs, thenNextUs, dueUs;
  } cases[] = {
      {34000, 1000000, 1000000, 1000000, 1034000, 1000000},  // on time
      {34000, 1000000, 1020000, 1000000, 1034000, 1000000},  // late by less than a period
      {34000, 1000000, 1034000, 1034000, 1068000, 1000000},  // late by a period
      {34000, 1000000, 966000, 1000000, 1034000, 1000000},   // drawn a period ahead
      {34000, 1000000, 965999, 965999, 999999, 965999},      // set back by just over a period
      {34000, 10000000, 1000, 1000, 35000, 1000},            // set back by ten seconds
      {0, 2000000, 500, 500, 500, 500},                      // no period, set back
  };
  for (const Case& c : cases) {
    FrameSchedule schedule{c.periodUs, c.nextUs};
    EXPECT_EQ(DueWithinPeriod(schedule, c.nextUs, c.nowUs), c.dueUs) << c.nowUs;
    EXPECT_EQ(TakeScheduledFrame(schedule, c.nowUs), c.scheduledUs) << c.nowUs;
    EXPECT_EQ(schedule.nextUs, c.thenNextUs) << c.nowUs;
  }
}

TEST(FrameSchedule, AHostOnAClockSetBackKeepsDrawingAndStepping) {
  // A host that draws each frame ahead and sleeps until it is due, on a
  // clock that reads ten seconds earlier from the fifth frame on: the
  // sleep before any frame must stay within a period, and every frame after
  // the first steps the animation (the one across the jump too).
  SetSceneTickSource(FrameTick);
  const std::int64_t periodUs = 34000;
  std::int64_t realUs = 50000000;
  std::int64_t setBackUs = 0;
  FrameSchedule schedule;
  StartFrameSchedule(schedule, periodUs, realUs);
  frameTickMs = static_cast<std::uint32_t>(realUs / 1000);
  AnimationClock clock;
  StartAnimationClock(clock);
  std::string pattern;
  for (int frame = 0; frame < 12; ++frame) {
    if (frame == 5) setBackUs = 10000000;
    const std::int64_t showAtUs = TakeScheduledFrame(schedule, realUs - setBackUs);
    frameTickMs = static_cast<std::uint32_t>(showAtUs / 1000);
    pattern += AnimationStepDue(clock) ? 'S' : '.';
    const std::int64_t nowUs = realUs - setBackUs + 3000;  // the drawing took 3 ms
    const std::int64_t sleepUs = DueWithinPeriod(schedule, showAtUs, nowUs) - nowUs;
    EXPECT_LE(sleepUs, periodUs) << frame;
    realUs += 3000 + std::max<std::int64_t>(sleepUs, 0);
  }
  SetSceneTickSource(nullptr);
  EXPECT_EQ(pattern, "." + std::string(11, 'S'));
}

// Frames shown and animation steps taken in four virtual seconds by a saver
// run with `--delay delayUs`, paced as the frame loop paces it: each frame
// drawn (2 ms) as soon as the one before is shown, then shown on its
// deadline, the wake-up late by up to 2 ms; with `refreshUs`, only at the
// compositor's next frame callback, as on Wayland.
struct Paced {
  int frames = 0;  // after the first, which never steps
  int steps = 0;
};

Paced PaceSaver(std::uint32_t delayUs, std::int64_t refreshUs) {
  const std::string delay = std::to_string(delayUs);
  const ParseResult parsed = ParseCommandLine({"--fullscreen", "--delay", delay});
  const LoopSettings settings = LoopSettingsFor(parsed.commandLine);
  SetSceneTickSource(FrameTick);
  const std::int64_t startUs = 7654321;
  frameTickMs = static_cast<std::uint32_t>(startUs / 1000);
  AnimationClock clock;
  StartAnimationClock(clock);
  FrameSchedule schedule;
  StartFrameSchedule(schedule, settings.periodUs, startUs);
  const std::int64_t lateUs[] = {0, 1999, 300, 1000, 50};
  Paced paced;
  std::int64_t nowUs = startUs;
  for (int frame = 0;; ++frame) {
    const std::int64_t showAtUs = TakeScheduledFrame(schedule, nowUs);
    frameTickMs = static_cast<std::uint32_t>(showAtUs / 1000);
    const bool stepped = AnimationStepDue(clock);
    nowUs = std::max(nowUs + 2000, showAtUs) + lateUs[frame % 5];
    if (refreshUs != 0) nowUs += (refreshUs - nowUs % refreshUs) % refreshUs;
    if (nowUs >= startUs + 4000000) break;
    if (frame == 0) continue;
    ++paced.frames;
    paced.steps += stepped ? 1 : 0;
  }
  SetSceneTickSource(nullptr);
  return paced;
}

TEST(FrameSchedule, TheDelayTowardsHighNeverSlowsTheAnimationNorShowsAFrameThatCannotStep) {
  // From the settings' Low end to their High end and past it, as a user
  // may give --delay by hand; on X11 (no refresh) and on a 60 Hz compositor.
  const std::uint32_t lowToHigh[] = {200000, 100000, 50000, 34000, 33334, 33000,
                                     30000,  20000,  10000, 1000,  0};
  for (const std::int64_t refreshUs : {0, 16667}) {
    int stepsBefore = 0;
    for (const std::uint32_t delayUs : lowToHigh) {
      const Paced paced = PaceSaver(delayUs, refreshUs);
      const std::string context =
          "--delay " + std::to_string(delayUs) + ", refresh " + std::to_string(refreshUs) + " us";
      EXPECT_GE(paced.steps, stepsBefore) << context;
      EXPECT_EQ(paced.steps, paced.frames) << context;
      stepsBefore = paced.steps;
    }
    // The High end steps every frame of the period that steps every frame.
    EXPECT_EQ(stepsBefore, 4000000 / kSteppingPeriodUs) << refreshUs;
  }
}

// The XScreenSaver settings' slider gives --delay from its `low` (the High
// end: the slider is inverted) to its `high`; every value it gives is one the
// saver runs as given, and its High end is the period that steps every frame.
TEST(FrameSchedule, TheSettingsSliderSpansThePeriodsTheSaverRunsAsGiven) {
  std::ifstream file(std::string(KEVALO_RESOURCES_DIR) + "/kevalo3d.xml");
  const std::string xml{std::istreambuf_iterator<char>(file), {}};
  const std::size_t slider = xml.find("<number id=\"delay\"");
  ASSERT_NE(slider, std::string::npos) << "no delay slider in kevalo3d.xml";
  const std::string element = xml.substr(slider, xml.find('>', slider) - slider);
  const auto attribute = [&](const std::string& name) {
    const std::size_t at = element.find(" " + name + "=\"");
    EXPECT_NE(at, std::string::npos) << name;
    return at == std::string::npos ? -1 : std::atoll(element.c_str() + at + name.size() + 3);
  };
  EXPECT_NE(element.find("convert=\"invert\""), std::string::npos) << element;
  const long long fastest = attribute("low");
  const long long slowest = attribute("high");
  const long long byDefault = ParseCommandLine({}).commandLine.delayUs;
  EXPECT_EQ(fastest, kSteppingPeriodUs) << element;
  EXPECT_EQ(attribute("default"), byDefault) << element;
  EXPECT_LE(byDefault, slowest) << element;
  for (const long long delayUs : {fastest, slowest}) {
    const std::string value = std::to_string(delayUs);
    const ParseResult parsed = ParseCommandLine({"--root", "--delay", value});
    EXPECT_EQ(parsed.error, "") << value;
    EXPECT_EQ(LoopSettingsFor(parsed.commandLine).periodUs, delayUs) << value;
  }
  // The Low end still moves: five steps a second or more.
  EXPECT_LE(slowest, 200000) << element;
}

TEST(HostSeed, CopiesStartedTogetherDiffer) {
  // One second, neighbouring process ids, and the windows of two monitors.
  std::set<std::uint32_t> seeds;
  for (std::uint64_t pid = 4000; pid < 4100; ++pid) {
    seeds.insert(MixedSeed(1766390400, pid, 0));
    seeds.insert(MixedSeed(1766390400, pid, 0x400007));
  }
  EXPECT_EQ(seeds.size(), 200u);
  EXPECT_EQ(MixedSeed(1766390400, 4000, 0x400007), MixedSeed(1766390400, 4000, 0x400007));
  EXPECT_NE(MixedSeed(1766390400, 4000, 0x400007), MixedSeed(1766390401, 4000, 0x400007));
}

}  // namespace
