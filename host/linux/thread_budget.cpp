#include "host/linux/thread_budget.h"

#include <sched.h>

#include <cstdlib>
#include <string>

// Measured on llvmpipe under Xvfb with the band scissor, the box clears and
// the first-level tiles in (tools/bench-threads.py, three rounds of 10 s):
// the fewest threads that hold 29.4 frames a second with a p99 frame
// interval of at most 40 ms, with a margin on the interval. None up to
// 2560x1600: the frame is then rasterized on the thread that draws it,
// which spares the hand-over to a thread of the driver's and back; at
// 1920x1080 that took 10.5 to 13.7 ms of CPU a frame against 13.1 to 14.9
// with one thread, at 2560x1600 19.1 to 21.6 against 21.9 to 22.4, both at
// 29.5 frames a second with a p99 of 34.5 ms. One at 3840x2160: none and one
// both hold 29.5 frames a second at 27.7 to 29.6 ms of CPU a frame, against
// 30.9 to 32.1 with two, but with none the p99 reached 39.4 and 40.9 ms
// where one stayed within 36.1 to 39.2. Two at 5120x2880, where none and
// one fall to 21 to 22.5 frames a second while two hold 29.5 (p99 37 ms)
// for 47.9 ms of CPU a frame against three's 49.4.
int RasterizerThreadsFor(long long pixels) {
  if (pixels <= 2560LL * 1600) return 0;
  if (pixels <= 3840LL * 2160) return 1;
  if (pixels <= 5120LL * 2880) return 2;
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
