#include "host/linux/thread_budget.h"

#include <sched.h>

#include <cstdlib>
#include <string>

// The fewest of the driver's rasterizer threads that hold the frame rate
// (tools/bench-threads.py; the figures are in docs/performance.md). Up to
// 2560x1600 none: the thread that draws rasterizes its own frame and spares
// the hand-over. Frames cleared only where they draw leave less to
// rasterize than frames cleared whole, so they need fewer; each thread more
// than that costs CPU for nothing.
int RasterizerThreadsFor(long long pixels, bool boxesCleared) {
  if (pixels <= 2560LL * 1600) return 0;
  if (pixels <= 3840LL * 2160) return boxesCleared ? 1 : 2;
  if (pixels <= 5120LL * 2880) return boxesCleared ? 2 : 3;
  return kDriversOwnThreads;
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
  int threads = RasterizerThreadsFor(static_cast<long long>(width) * height, boxesCleared);
  // More threads than cores only take turns.
  const int cores = UsableCores();
  if (threads == kDriversOwnThreads || (cores != 0 && threads >= cores)) return;
  setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 0);
}
