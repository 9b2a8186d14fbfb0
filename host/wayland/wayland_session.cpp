#include "host/wayland/wayland_session.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// When the process `pid` started, in clock ticks since boot: with the
// process id, a name no later process shares. Empty when /proc hides it.
std::string StartTime(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(file, stat);
  // The command name, in parentheses, may hold spaces: count after it.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  // Fields 3 to 22 of proc(5); the 22nd is the start time.
  for (int number = 3; number <= 22 && fields >> field; ++number) {
    if (number == 22) return field;
  }
  return "";
}

sockaddr_un AbstractAddress(const std::string& name, socklen_t& length) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // A leading zero byte: the abstract namespace, where no file is made.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

// The holder of a name in use: another process of ours, or someone else's.
LockState HolderOf(const sockaddr_un& address, socklen_t length) {
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) return LockState::NoLock;
  LockState state = LockState::NoLock;
  if (connect(probe, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    ucred holder = {};
    socklen_t size = sizeof holder;
    if (getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &holder, &size) == 0) {
      state = holder.uid == getuid() ? LockState::Held : LockState::NoLock;
    }
  } else if (errno == EAGAIN) {
    // Its queue is full of probes like this one: ours, held.
    state = LockState::Held;
  }
  close(probe);
  return state;
}

}  // namespace

SessionLock TakeSessionLock(int connection, const char* purpose) {
  SessionLock lock;
  ucred compositor = {};
  socklen_t size = sizeof compositor;
  if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &compositor, &size) != 0 ||
      compositor.pid <= 0) {
    lock.why = "the compositor's process is not visible from here";
    return lock;
  }
  const std::string name = std::string("kevalo3d-") + purpose + "-" + std::to_string(getuid()) +
                           "-" + std::to_string(compositor.pid) + "-" + StartTime(compositor.pid);
  socklen_t length = 0;
  const sockaddr_un address = AbstractAddress(name, length);
  // Kept open, never closed: the lock lasts as long as this process. Close
  // on exec, so that the drawing processes do not hold it after us.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    lock.why = std::string("no socket for it: ") + std::strerror(errno);
    return lock;
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && listen(fd, 16) == 0) {
    lock.state = LockState::Taken;
    return lock;
  }
  const int error = errno;
  close(fd);
  if (error == EADDRINUSE) lock.state = HolderOf(address, length);
  if (lock.state == LockState::NoLock) {
    lock.why = error == EADDRINUSE
                   ? "another user holds its name"
                   : std::string("its name cannot be bound: ") + std::strerror(error);
  }
  return lock;
}
