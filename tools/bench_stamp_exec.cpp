// Used by tools/bench-x11.py to time a saver from its own start on a window
// made before it, as the xscreensaver daemon starts one: writes the monotonic
// time in microseconds to FILE, then becomes COMMAND.
//
// Usage: kevalo_bench_stamp_exec FILE COMMAND [ARG...]
#include <time.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kevalo_bench_stamp_exec FILE COMMAND [ARG...]\n");
    return 2;
  }
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::FILE* stamp = std::fopen(argv[1], "w");
  if (stamp == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(stamp, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
  if (std::fclose(stamp) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  execvp(argv[2], argv + 2);
  std::perror(argv[2]);
  return 127;
}
