#include "host/linux/thread_budget.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

// Measured on llvmpipe under Xvfb (tools/bench-threads.py, rounds of 10 s):
// the fewest threads that hold 29.4 frames a second with a p99 frame
// interval of at most 40 ms, with a margin on the interval. None up to
// 2560x1600 either way: the frame is then rasterized on the thread that
// draws it, which spares the hand-over to a thread of the driver's and back;
// at 1920x1080 that took 10.5 to 13.7 ms of CPU a frame against 13.1 to 14.9
// with one thread, at 2560x1600 19.1 to 21.6 against 21.9 to 22.4, both at
// 29.5 frames a second with a p99 of 34.5 ms.
//
// Frames cleared whole (the Wayland and headless hosts, a bare root): two at
// 3840x2160, where one falls to 28.6 to 28.9 frames a second with a p99 of
// 41 to 43 ms; three at 5120x2880, where two fell to 23.5 to 24.1 while three
// hold 29.5 (p99 36 ms). Each thread more costs CPU for nothing: at
// 3840x2160 three threads took 31.1 ms of CPU a frame where two took 27.7.
//
// Frames cleared only where they and the frame before draw (the X11 host on
// a drawable of its own): one at 3840x2160, where none and one both hold
// 29.5 frames a second at 27.7 to 29.6 ms of CPU a frame against 30.9 to
// 32.1 with two, but with none the p99 reached 39.4 and 40.9 ms where one
// stayed within 36.1 to 39.2; two at 5120x2880, where none and one fall to
// 21 to 22.5 frames a second while two hold 29.5 (p99 37 ms) for 47.9 ms of
// CPU a frame against three's 49.4.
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

namespace {

constexpr int kDriverThreadCap = 32;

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
