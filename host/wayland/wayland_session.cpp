#include "host/wayland/wayland_session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

// "wayland-1", or a socket given by path as that path without its slashes:
// one lock name per compositor.
std::string LockName(const char* socketName) {
  std::string name = "kevalo3d-";
  for (const char* c = socketName; *c != '\0'; ++c) name += *c == '/' ? '_' : *c;
  return name + ".lock";
}

}  // namespace

bool TakeSaverLock(const char* socketName) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return true;
  const std::string path = std::string(runtime) + "/" + LockName(socketName);
  // Kept open, never closed: the lock lasts as long as this process. Close
  // on exec, so that the drawing processes do not hold it after us.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  const bool held = errno == EWOULDBLOCK;
  close(fd);
  return !held;
}
