#include "host/linux/thread_budget.h"

#include <sched.h>

#include <cstdlib>
#include <string>

// Measured on llvmpipe under Xvfb, the fewest threads that hold 29.5 frames
// a second with a p99 frame interval under 35 ms: one at 1920x1200, two at
// 2560x1600, four at 3840x2160 (three fall to 28.4-29.2 on a busy machine),
// eight at 5120x2880 (seven fall to 27.8-28.9). Each thread more costs CPU
// for nothing.
int RasterizerThreadsFor(long long pixels) {
  if (pixels <= 1920LL * 1200) return 1;
  if (pixels <= 2560LL * 1600) return 2;
  if (pixels <= 3840LL * 2160) return 4;
  if (pixels <= 5120LL * 2880) return 8;
  return 0;
}

// taskset or a cgroup's cpuset narrow these below the machine's cores.
int UsableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 0;
  return CPU_COUNT(&cores);
}

void ChooseRasterizerThreads(int width, int height) {
  if (std::getenv("LP_NUM_THREADS") != nullptr) return;
  int threads = RasterizerThreadsFor(static_cast<long long>(width) * height);
  // More threads than cores only take turns.
  const int cores = UsableCores();
  if (threads == 0 || (cores != 0 && threads >= cores)) return;
  setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 0);
}
