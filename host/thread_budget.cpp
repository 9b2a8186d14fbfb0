#include "host/thread_budget.h"

#include <cstdlib>
#include <string>

int RasterizerThreadsFor(long long pixels) {
  if (pixels <= 1920LL * 1080) return 2;
  if (pixels <= 2560LL * 1600) return 3;
  return 4;
}

void ChooseRasterizerThreads(int width, int height) {
  if (std::getenv("LP_NUM_THREADS") != nullptr) return;
  const long long pixels = static_cast<long long>(width) * height;
  setenv("LP_NUM_THREADS", std::to_string(RasterizerThreadsFor(pixels)).c_str(), 0);
}
