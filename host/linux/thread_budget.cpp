#include "host/linux/thread_budget.h"

#include <sched.h>

#include <cstdlib>
#include <string>

// Measured on llvmpipe under Xvfb with the band scissor in, whole frames
// (tools/bench-threads.py, two rounds of 10 s): the fewest threads that hold
// 29.4 frames a second with a p99 frame interval of at most 40 ms. None up
// to 2560x1600: the frame is then rasterized on the thread that draws it,
// which spares the hand-over to a thread of the driver's and back; at
// 1920x1080 that took 10.5 to 13.7 ms of CPU a frame against 13.1 to 14.9
// with one thread, at 2560x1600 19.1 to 21.6 against 21.9 to 22.4, both at
// 29.5 frames a second with a p99 of 34.5 ms. Two at 3840x2160, where none
// falls to 23.7 to 25.1 frames a second and one to 23.5 to 24.5 while two
// hold 29.5 (p99 34.5 ms); three at 5120x2880, where two fall to 23.5 to
// 24.1 while three hold 29.5 (p99 36 ms). Each thread more costs CPU for
// nothing: at 3840x2160 three threads took 31.1 ms of CPU a frame where two
// took 27.7.
int RasterizerThreadsFor(long long pixels) {
  if (pixels <= 2560LL * 1600) return 0;
  if (pixels <= 3840LL * 2160) return 2;
  if (pixels <= 5120LL * 2880) return 3;
  return kDriversOwnThreads;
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
  if (threads == kDriversOwnThreads || (cores != 0 && threads >= cores)) return;
  setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 0);
}
