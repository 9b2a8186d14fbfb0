#include <gtest/gtest.h>
#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/linux/thread_budget.h"

namespace {

struct Size {
  int width, height;
};

// The table's edges, the largest surface, and surfaces wide and short
// enough to have fewer rows of tiles than a big machine has cores.
const Size kSizes[] = {{1, 1},       {64, 64},     {1920, 1080},   {2560, 1600},
                       {2561, 1600}, {3840, 2160}, {3841, 2160},   {5120, 2880},
                       {5121, 2880}, {7680, 4320}, {16384, 16384}, {16384, 1000},
                       {16384, 900}, {16384, 255}, {16384, 1},     {1, 16384}};

int RowsOfTiles(int height) { return (height + 63) / 64; }

// The threads the driver starts for a count of the budget's on `cores`.
int Starting(int threads, int cores) {
  return threads == kDriversOwnThreads ? std::min(cores, 32) : threads;
}

TEST(RasterizerThreads, NeverMoreThanTheCoresOrTheSurfaceHasRowsOfTiles) {
  for (const int cores : {1, 2, 3, 4, 6, 8, 15, 16, 24, 32, 64}) {
    for (const Size& size : kSizes) {
      for (const bool boxesCleared : {false, true}) {
        const int threads = RasterizerThreadsFor(size.width, size.height, boxesCleared, cores);
        const std::string name = std::to_string(cores) + " cores, " + std::to_string(size.width) +
                                 "x" + std::to_string(size.height) +
                                 (boxesCleared ? ", boxes cleared" : "");
        EXPECT_TRUE(threads == kDriversOwnThreads || threads >= 0) << name;
        EXPECT_LE(Starting(threads, cores), cores) << name;
        EXPECT_LE(Starting(threads, cores), RowsOfTiles(size.height)) << name;
      }
    }
  }
}

TEST(RasterizerThreads, NeverFewerForALargerSurfaceNorMoreForBoxClears) {
  // Frames cleared only where they draw leave less to rasterize.
  for (const int cores : {1, 2, 4, 15, 64}) {
    int before = 0;
    for (const Size& size : {Size{1920, 1080}, Size{3840, 2160}, Size{5120, 2880}, Size{7680, 4320},
                             Size{16384, 16384}}) {
      const int whole =
          Starting(RasterizerThreadsFor(size.width, size.height, false, cores), cores);
      const int boxes = Starting(RasterizerThreadsFor(size.width, size.height, true, cores), cores);
      EXPECT_GE(whole, before) << cores << " cores, " << size.width << "x" << size.height;
      EXPECT_LE(boxes, whole) << cores << " cores, " << size.width << "x" << size.height;
      before = whole;
    }
  }
}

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
// budget counts the few, and what the driver then starts fits in them. The
// user's own count is left as it is.
TEST(RasterizerThreads, TheDriverStartsNoMoreThanTheCoresTheProcessMayUse) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  for (const int count : {1, 2, 3}) {
    std::vector<int> cores = FirstAllowedCores(allowed, count);
    if (cores.empty()) continue;  // this machine lets us use fewer
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    for (int cpu : cores) CPU_SET(cpu, &narrowed);
    ASSERT_EQ(sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
    EXPECT_EQ(UsableCores(), count);
    for (const Size& size : kSizes) {
      unsetenv("LP_NUM_THREADS");
      ChooseRasterizerThreads(size.width, size.height);
      EXPECT_LE(DriverRasterizerThreads(), count)
          << count << " cores, " << size.width << "x" << size.height;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
  setenv("LP_NUM_THREADS", "7", 1);
  ChooseRasterizerThreads(3840, 2160);
  EXPECT_STREQ(std::getenv("LP_NUM_THREADS"), "7");
  unsetenv("LP_NUM_THREADS");
}

// Under a process limit (ulimit -u) that leaves no thread to start, the
// driver would wait for ever on the threads it asked for: the frame is then
// rasterized on the drawing thread alone. Tried in a child, as a user of no
// other processes when run as root (whose own limit is not enforced).
TEST(RasterizerThreads, OneThreadUnderAThreadLimit) {
  for (const Size& size : {Size{3840, 2160}, Size{5120, 2880}, Size{7680, 4320}}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (geteuid() == 0) {
        const gid_t id = static_cast<gid_t>(60000 + getpid() % 5000);
        if (setgroups(0, nullptr) != 0 || setresgid(id, id, id) != 0 ||
            setresuid(id, id, id) != 0) {
          _exit(101);
        }
      }
      const rlimit one = {1, 1};
      if (setrlimit(RLIMIT_NPROC, &one) != 0) _exit(102);
      unsetenv("LP_NUM_THREADS");
      ChooseRasterizerThreads(size.width, size.height);
      _exit(DriverRasterizerThreads());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_LT(WEXITSTATUS(status), 100) << "could not set up the limit";
    EXPECT_LE(WEXITSTATUS(status), 1) << size.width << "x" << size.height;
  }
}

}  // namespace
