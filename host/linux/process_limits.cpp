#include "host/linux/process_limits.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "host/linux/thread_budget.h"

std::string MemoryLimit() {
  const struct {
    int resource;
    const char* flag;
  } limits[] = {{RLIMIT_AS, "-v"}, {RLIMIT_DATA, "-d"}};
  std::string tightest;
  rlim_t smallest = RLIM_INFINITY;
  for (const auto& limit : limits) {
    rlimit value = {};
    if (getrlimit(limit.resource, &value) == 0 && value.rlim_cur != RLIM_INFINITY &&
        value.rlim_cur < smallest) {
      smallest = value.rlim_cur;
      // getrlimit gives bytes and ulimit counts in KiB: 1073741824 becomes 1048576.
      tightest = std::string("ulimit ") + limit.flag + " " + std::to_string(smallest / 1024);
    }
  }
  return tightest;
}

std::string FileSizeLimit() {
  rlimit size = {};
  if (getrlimit(RLIMIT_FSIZE, &size) != 0 || size.rlim_cur == RLIM_INFINITY) return "";
  return std::to_string(size.rlim_cur) + " bytes";
}

bool FileDescriptorsExhausted() {
  // A pipe takes two at once, and the driver opens a few of its files
  // together: fewer free than that is as good as none.
  constexpr int kFewest = 4;
  int probes[kFewest];
  int opened = 0;
  bool exhausted = false;
  while (opened < kFewest) {
    probes[opened] = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probes[opened] < 0) {
      // Only this process's own limit counts; another error ends the probe with false. With two
      // descriptors free, the third open fails and the two probes are closed again.
      exhausted = errno == EMFILE;
      break;
    }
    ++opened;
  }
  while (opened > 0) close(probes[--opened]);
  return exhausted;
}

std::string LimitCause() {
  if (FileDescriptorsExhausted()) {
    rlimit files = {};
    const std::string limit = getrlimit(RLIMIT_NOFILE, &files) == 0
                                  ? " (ulimit -n " + std::to_string(files.rlim_cur) + ")"
                                  : "";
    return ": every file descriptor it may open" + limit + " is in use; raise the limit";
  }
  const std::string limit = MemoryLimit();
  if (limit.empty()) return "";
  return ": the memory limit (" + limit + ") is likely too small for the GL driver; raise it";
}

unsigned long long AddressSpaceInUse() {
  unsigned long long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
}

namespace {

// What Mesa's software rasterizer maps as EGL or GLX starts it (its code,
// LLVM's), at least: less than it does, so that the check before the start
// refuses no limit the check after it lets through, but by less than
// kDriverContextBytes, so that a limit under which the start itself runs
// out is refused before it. The measure is in docs/performance.md.
constexpr unsigned long long kDriverStartBytes = 176ull << 20;

// More than the driver takes with a context besides the frames and the
// threads' stacks: its shader compiler's code buffer, its scenes, the
// display lists the scene compiles at set-up; and for each pixel, besides
// the frames' 4 bytes, an eighth of a byte, for what grows with the surface.
constexpr unsigned long long kDriverContextBytes = 40ull << 20;
constexpr unsigned long long kDriverPixelsPerExtraByte = 8;

}  // namespace

std::string AddressSpaceShortfall(int width, int height, int copies, bool driverStarted) {
  rlimit space = {};
  if (getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return "";
  pthread_attr_t defaults;
  std::size_t stack = 0;
  if (pthread_getattr_default_np(&defaults) == 0) {
    pthread_attr_getstacksize(&defaults, &stack);
    pthread_attr_destroy(&defaults);
  }
  const unsigned long long pixels =
      static_cast<unsigned long long>(width > 0 ? width : 0) * (height > 0 ? height : 0);
  const unsigned long long need =
      AddressSpaceInUse() + (driverStarted ? 0 : kDriverStartBytes) +
      pixels * 4 * static_cast<unsigned long long>(copies > 0 ? copies : 0) +
      pixels / kDriverPixelsPerExtraByte +
      static_cast<unsigned long long>(DriverRasterizerThreads()) * 2 * stack + kDriverContextBytes;
  if (need <= space.rlim_cur) return "";
  // A smaller size helps only when the limit holds what comes whatever the
  // size: the driver, its context and the threads' stacks.
  const unsigned long long sized =
      pixels * 4 * static_cast<unsigned long long>(copies > 0 ? copies : 0) +
      pixels / kDriverPixelsPerExtraByte;
  constexpr unsigned long long kMiB = 1024 * 1024;
  return "a " + std::to_string(width) + "x" + std::to_string(height) + " surface may need up to " +
         std::to_string((need + kMiB - 1) / kMiB) +
         " MiB of address space with the GL driver, more than the memory limit (ulimit -v " +
         std::to_string(space.rlim_cur / 1024) + ") allows; raise it" +
         (need - sized <= space.rlim_cur ? " or choose a smaller size" : "");
}

void QuietDriverLoaderUnderLimits() {
  if (MemoryLimit().empty()) return;
  setenv("LIBGL_DEBUG", "quiet", 0);
  setenv("EGL_LOG_LEVEL", "fatal", 0);
}

QuietStandardErrorUnderLimits::QuietStandardErrorUnderLimits() {
  if (MemoryLimit().empty()) return;
  const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nowhere < 0) return;
  std::fflush(stderr);
  saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  // Without a saved copy standard error could not be restored, so it is then left as it was.
  if (saved >= 0) dup2(nowhere, STDERR_FILENO);
  close(nowhere);
}

QuietStandardErrorUnderLimits::~QuietStandardErrorUnderLimits() {
  if (saved < 0) return;
  // Text still buffered must go to /dev/null too, before the real stream returns.
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
}
