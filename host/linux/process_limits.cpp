#include "host/linux/process_limits.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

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
  if (saved >= 0) dup2(nowhere, STDERR_FILENO);
  close(nowhere);
}

QuietStandardErrorUnderLimits::~QuietStandardErrorUnderLimits() {
  if (saved < 0) return;
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
}
