#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/linux/thread_budget.h"

namespace {

// The first `count` of the cores this thread may use, or none when it has fewer.
std::vector<int> FirstAllowedCores(const cpu_set_t& allowed, int count) {
  std::vector<int> cores;
  for (int cpu = 0; cpu < CPU_SETSIZE && static_cast<int>(cores.size()) < count; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cores.push_back(cpu);
  }
  if (static_cast<int>(cores.size()) < count) cores.clear();
  return cores;
}

// A machine of many cores on which the process may use only a few: the
// budget counts the few, so a 2-core allowance is not handed 4 threads. No
// thread at all (the drawing thread rasterizes) suits even a single core.
TEST(RasterizerThreads, CountOnlyTheCoresTheProcessMayUse) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  struct Case {
    int cores, width, height;
    bool boxesCleared;
    const char* expected;  // nullptr: left to the driver
  } cases[] = {
      {1, 1920, 1080, false, "0"}, {2, 1920, 1080, true, "0"},
      {2, 2560, 1600, false, "0"}, {2, 3840, 2160, false, nullptr},
      {3, 3840, 2160, false, "2"}, {1, 3840, 2160, true, nullptr},
      {2, 3840, 2160, true, "1"},  {3, 5120, 2880, false, nullptr},
      {4, 5120, 2880, false, "3"}, {3, 5120, 2880, true, "2"},
  };
  for (const Case& c : cases) {
    std::vector<int> cores = FirstAllowedCores(allowed, c.cores);
    if (cores.empty()) continue;  // this machine lets us use fewer
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    for (int cpu : cores) CPU_SET(cpu, &narrowed);
    ASSERT_EQ(sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
    EXPECT_EQ(UsableCores(), c.cores);
    unsetenv("LP_NUM_THREADS");
    ChooseRasterizerThreads(c.width, c.height, c.boxesCleared);
    const char* chosen = std::getenv("LP_NUM_THREADS");
    EXPECT_EQ(chosen != nullptr ? std::string(chosen) : "(unset)",
              c.expected != nullptr ? std::string(c.expected) : "(unset)")
        << c.cores << " cores, " << c.width << "x" << c.height
        << (c.boxesCleared ? ", boxes cleared" : "");
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
  unsetenv("LP_NUM_THREADS");
}

}  // namespace
