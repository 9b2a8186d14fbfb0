#include "host/linux/thread_budget.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kDriverThreadCap = 32;
// Mesa's software rasterizer cuts the surface into tiles of this many
// pixels a side.
constexpr int kDriverTileSide = 64;

// The fewest of the driver's rasterizer threads that hold the frame rate
// (tools/bench-threads.py; the figures are in docs/performance.md). Up to
// 2560x1600 none: the thread that draws rasterizes its own frame and spares
// the hand-over. Frames cleared only where they draw leave less to
// rasterize than frames cleared whole, so they need fewer; each thread more
// than that costs CPU for nothing.
int MeasuredThreadsFor(long long pixels, bool boxesCleared) {
  if (pixels <= 2560LL * 1600) return 0;
  if (pixels <= 3840LL * 2160) return boxesCleared ? 1 : 2;
  if (pixels <= 5120LL * 2880) return boxesCleared ? 2 : 3;
  return kDriversOwnThreads;
}

}  // namespace

int RasterizerThreadsFor(int width, int height, bool boxesCleared, int cores) {
  int threads = MeasuredThreadsFor(static_cast<long long>(width) * height, boxesCleared);
  // More threads than cores only take turns.
  if (cores != 0 && threads >= cores) threads = kDriversOwnThreads;
  // More threads than the surface has rows of tiles share too little to
  // pay for their hand-overs.
  const int rows = (std::max(height, 1) + kDriverTileSide - 1) / kDriverTileSide;
  const int starting = threads != kDriversOwnThreads ? threads
                       : cores != 0                  ? std::min(cores, kDriverThreadCap)
                                                     : 0;
  return starting > rows ? rows : threads;
}

// taskset or a cgroup's cpuset narrow these below the machine's cores.
int UsableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 0;
  return CPU_COUNT(&cores);
}

void ChooseRasterizerThreads(int width, int height, bool boxesCleared) {
  if (std::getenv("LP_NUM_THREADS") != nullptr) return;
  int threads = RasterizerThreadsFor(width, height, boxesCleared, UsableCores());
  // Short of the threads it asks for, the driver waits for ever on those
  // that never started (see CanStartThreads); with none it starts no
  // rasterizer thread at all.
  const int starting = threads != kDriversOwnThreads ? threads : DriverRasterizerThreads();
  if (starting >= 2 && !CanStartThreads(starting + 1)) threads = 0;
  if (threads == kDriversOwnThreads) return;
  setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 0);
}

namespace {

// Held while the threads of a trial start, so that all of them are alive
// at once, as the driver's are.
pthread_mutex_t trialHeld = PTHREAD_MUTEX_INITIALIZER;

void* EndOnceReleased(void*) {
  pthread_mutex_lock(&trialHeld);
  pthread_mutex_unlock(&trialHeld);
  return nullptr;
}

}  // namespace

int DriverRasterizerThreads() {
  if (const char* set = std::getenv("LP_NUM_THREADS"); set != nullptr) {
    return std::clamp(std::atoi(set), 0, kDriverThreadCap);
  }
  return std::min(UsableCores(), kDriverThreadCap);
}

bool CanStartThreads(int count) {
  // The limit counts tasks, not memory: small stacks are enough.
  pthread_attr_t small;
  pthread_attr_init(&small);
  pthread_attr_setstacksize(&small, 64 * 1024);
  std::vector<pthread_t> started;
  pthread_mutex_lock(&trialHeld);
  for (int i = 0; i < count; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, &small, EndOnceReleased, nullptr) != 0) break;
    started.push_back(thread);
  }
  pthread_mutex_unlock(&trialHeld);
  pthread_attr_destroy(&small);
  for (pthread_t thread : started) pthread_join(thread, nullptr);
  return static_cast<int>(started.size()) == count;
}
