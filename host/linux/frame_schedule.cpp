#include "host/linux/frame_schedule.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "host/linux/host_messages.h"

void StartFrameSchedule(FrameSchedule& schedule, std::int64_t periodUs, std::int64_t nowUs) {
  schedule.periodUs = periodUs;
  schedule.nextUs = nowUs;
}

std::int64_t TakeScheduledFrame(FrameSchedule& schedule, std::int64_t nowUs) {
  std::int64_t scheduled = DueWithinPeriod(schedule, schedule.nextUs, nowUs);
  // With no period every frame is late by a whole period: each reads the
  // real time.
  if (nowUs - scheduled >= schedule.periodUs) scheduled = nowUs;
  schedule.nextUs = scheduled + schedule.periodUs;
  return scheduled;
}

std::int64_t DueWithinPeriod(const FrameSchedule& schedule, std::int64_t dueUs,
                             std::int64_t nowUs) {
  // A frame drawn ahead waits at most one period for its deadline.
  return dueUs - nowUs > schedule.periodUs ? nowUs : dueUs;
}

std::int64_t MonotonicUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

namespace {

// The kernel's own files (under /proc, /sys and the like) pass for regular
// ones, but a write to one is a command: a line to /proc/self/comm would
// rename the process.
bool OnKernelFileSystem(const struct statfs& fs) {
  switch (fs.f_type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// What a file is when it is no place for a log, else "".
std::string NotALogFile(const struct stat& info, const struct statfs& fs) {
  if (S_ISFIFO(info.st_mode)) return "a named pipe";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device";
  if (S_ISSOCK(info.st_mode)) return "a socket";
  if (S_ISDIR(info.st_mode)) return "a folder";
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  if (OnKernelFileSystem(fs)) return "one of the kernel's own files";
  return "";
}

std::FILE* RefuseFrameLog(const std::string& path, const std::string& why) {
  Fail("no frame log: KEVALO3D_FRAME_LOG names " + path + ", " + why);
  return nullptr;
}

}  // namespace

std::FILE* OpenFrameLog() {
  const char* path = std::getenv("KEVALO3D_FRAME_LOG");
  if (path == nullptr || *path == '\0') return nullptr;
  struct stat info;
  struct statfs fs;
  // Looked at before it is opened, so that a device is not opened at all;
  // then opened without waiting, as a named pipe with no reader would have
  // the saver wait for ever, and looked at again.
  if (stat(path, &info) == 0 && statfs(path, &fs) == 0 && !NotALogFile(info, fs).empty()) {
    return RefuseFrameLog(path, NotALogFile(info, fs) + ", not a regular file");
  }
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0)
    return RefuseFrameLog(path, std::string("which cannot be written: ") + std::strerror(errno));
  if (fstat(fd, &info) != 0 || fstatfs(fd, &fs) != 0 || !NotALogFile(info, fs).empty()) {
    close(fd);
    return RefuseFrameLog(path, "not a regular file");
  }
  std::FILE* log = fdopen(fd, "w");
  if (log == nullptr) {
    close(fd);
    return nullptr;
  }
  std::setvbuf(log, nullptr, _IOLBF, 0);
  return log;
}
