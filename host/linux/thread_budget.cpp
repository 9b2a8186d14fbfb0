#include "host/linux/thread_budget.h"

#include <sched.h>

#include <cstdlib>
#include <string>

// Measured on llvmpipe under Xvfb with the band scissor in, whole frames
// (tools/bench-threads.py, two rounds of 10 s): the fewest threads that hold
// 29.4 frames a second with a p99 frame interval of at most 40 ms. One up to
// 2560x1600 (29.6 frames a second, p99 34.9 ms); two at 3840x2160, where one
// falls to 23.9 while two hold 29.5 (p99 35.3 ms); three at 5120x2880, where
// two fall to 27.6 (p99 41.6 ms) while three hold 29.5 (p99 35.5 ms). Each
// thread more costs CPU for nothing: at 3840x2160 two threads took 39 ms of
// CPU a frame, four 43 ms.
int RasterizerThreadsFor(long long pixels) {
  if (pixels <= 2560LL * 1600) return 1;
  if (pixels <= 3840LL * 2160) return 2;
  if (pixels <= 5120LL * 2880) return 3;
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
