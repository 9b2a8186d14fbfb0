#include "host/wayland/wayland_display.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/linux/frame_schedule.h"
#include "host/linux/stop_signals.h"

namespace {

constexpr int kAnswerLimitS = 10;

// libwayland's own rule, checked first because it would say so itself on
// standard error, and a fall-back to X11 would leave that line standing:
// WAYLAND_SOCKET is a connection already made and an absolute
// WAYLAND_DISPLAY a socket's own path; any other name is a socket in
// $XDG_RUNTIME_DIR, which must be an absolute path. The socket's path goes
// to `path`. A socket's path holds as many bytes as sun_path, its NUL
// included.
std::string SocketRefusal(const std::string& name, std::string& path) {
  if (std::getenv("WAYLAND_SOCKET") != nullptr) return "";
  path = name;
  if (name[0] != '/') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return "XDG_RUNTIME_DIR is not set";
    if (runtime[0] != '/') return "XDG_RUNTIME_DIR is not an absolute path";
    path = std::string(runtime) + "/" + name;
  }
  const std::size_t limit = sizeof(sockaddr_un::sun_path) - 1;
  if (path.size() > limit) {
    return "its socket path is " + std::to_string(path.size()) + " bytes long, over the " +
           std::to_string(limit) + " a socket path can hold";
  }
  return "";
}

// The socket at `path`, connected as libwayland would connect it, except
// for the wait: a compositor whose queue of connections is full makes
// connect() wait, and on a socket with a send timeout that wait ends after
// the timeout, or at once when a signal's handler runs (the call is then
// not restarted). In slices, so that the stop signals and the answer limit
// are seen in time however a signal falls. -1 when there is none, with
// `silent` set when the socket took no connection in time.
int ConnectSocket(const std::string& path, bool& silent) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const std::int64_t deadlineUs = AnswerDeadline();
  while (StopSignalReceived() == 0) {
    const std::int64_t leftUs = deadlineUs - MonotonicUs();
    if (leftUs <= 0) {
      silent = true;
      break;
    }
    timeval slice = {0, static_cast<suseconds_t>(std::min<std::int64_t>(leftUs, 250000))};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof slice);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      const timeval none = {};
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
      return fd;
    }
    // Anything else (no socket, nobody listening) is no compositor there.
    if (errno != EAGAIN && errno != EINTR) break;
  }
  const int error = errno;
  close(fd);
  errno = error;
  return -1;
}

// Why the socket at `path` took no connection (`error`, connect's errno),
// naming where it looked: a name the variable holds but no compositor
// serves is the usual case.
std::string ConnectFailure(const std::string& path, int error) {
  if (error == 0 || error == ENOENT || error == ECONNREFUSED) return "nothing listens at " + path;
  return path + ": " + std::strerror(error);
}

void OnSyncDone(void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }
const wl_callback_listener syncListener = {OnSyncDone};

}  // namespace

int AnswerLimitS() {
  const char* asked = std::getenv("KEVALO3D_WAYLAND_ANSWER_S");
  if (asked == nullptr) return kAnswerLimitS;
  char* end = nullptr;
  const long seconds = std::strtol(asked, &end, 10);
  return end != asked && *end == '\0' && seconds >= 1 && seconds <= 3600 ? static_cast<int>(seconds)
                                                                         : kAnswerLimitS;
}

std::int64_t AnswerDeadline() {
  return MonotonicUs() + static_cast<std::int64_t>(AnswerLimitS()) * 1000000;
}

std::string CompositorSilence(const std::string& name) {
  return "the Wayland compositor '" + name + "' did not answer in " +
         std::to_string(AnswerLimitS()) + " s";
}

std::string WaitFailure(WaylandWait wait, const std::string& name) {
  switch (wait) {
    case WaylandWait::Lost:
      return "lost the connection to the Wayland compositor";
    case WaylandWait::DeadlinePassed:
      return CompositorSilence(name);
    case WaylandWait::Ready:
    case WaylandWait::Stopped:
      break;
  }
  return "";
}

WaylandConnection ConnectWaylandCompositor(bool required) {
  WaylandConnection connection;
  const char* named = std::getenv("WAYLAND_DISPLAY");
  const bool hasName = named != nullptr && *named != '\0';
  if (!hasName && !required) {
    connection.notReached = "a Wayland compositor (WAYLAND_DISPLAY is not set)";
    return connection;
  }
  const std::string name = hasName ? named : "wayland-0";
  const char* socket = std::getenv("WAYLAND_SOCKET");
  connection.name = socket != nullptr ? std::string("WAYLAND_SOCKET=") + socket : name;
  std::string path;
  std::string refusal = SocketRefusal(name, path);
  if (refusal.empty() && socket != nullptr) {
    // A connection already made: libwayland takes it over without a wait.
    connection.display = wl_display_connect(name.c_str());
  } else if (refusal.empty()) {
    errno = 0;
    const int fd = ConnectSocket(path, connection.silent);
    if (fd < 0 && !connection.silent && StopSignalReceived() == 0) {
      refusal = ConnectFailure(path, errno);
    }
    if (fd >= 0) {
      connection.display = wl_display_connect_to_fd(fd);
      if (connection.display == nullptr) close(fd);
    }
  }
  if (connection.silent) {
    connection.notReached = CompositorSilence(connection.name);
  } else if (connection.display == nullptr) {
    connection.notReached = "the Wayland compositor '" + connection.name + "'" +
                            (refusal.empty() ? std::string() : " (" + refusal + ")");
  }
  return connection;
}

WaylandWait WaitForCompositor(wl_display* display, std::int64_t deadlineUs, pollfd* also,
                              std::size_t alsoCount) {
  for (std::size_t i = 0; i < alsoCount; ++i) also[i].revents = 0;
  if (StopSignalReceived() != 0) return WaylandWait::Stopped;
  if (wl_display_prepare_read(display) != 0) {
    // Events already queued (by a roundtrip): handled before any sleep, and
    // the caller acts on them first.
    return wl_display_dispatch_pending(display) < 0 ? WaylandWait::Lost : WaylandWait::Ready;
  }
  if (wl_display_flush(display) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(display);
    return WaylandWait::Lost;
  }
  std::vector<pollfd> fds = {{wl_display_get_fd(display), POLLIN, 0}};
  fds.insert(fds.end(), also, also + alsoCount);
  if (WaitWithStopSignals(fds.data(), fds.size(), deadlineUs) < 0) {
    wl_display_cancel_read(display);
    return WaylandWait::Lost;
  }
  if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    if (wl_display_read_events(display) < 0) return WaylandWait::Lost;
  } else {
    wl_display_cancel_read(display);
  }
  for (std::size_t i = 0; i < alsoCount; ++i) also[i].revents = fds[i + 1].revents;
  if (wl_display_dispatch_pending(display) < 0) return WaylandWait::Lost;
  if (StopSignalReceived() != 0) return WaylandWait::Stopped;
  if (deadlineUs != kNoDeadline && (deadlineUs == kPollOnly || MonotonicUs() >= deadlineUs)) {
    return WaylandWait::DeadlinePassed;
  }
  return WaylandWait::Ready;
}

WaylandWait RoundtripCompositor(wl_display* display, std::int64_t deadlineUs) {
  bool done = false;
  wl_callback* callback = wl_display_sync(display);
  if (callback == nullptr) return WaylandWait::Lost;
  wl_callback_add_listener(callback, &syncListener, &done);
  WaylandWait wait = WaylandWait::Ready;
  while (!done && wait == WaylandWait::Ready) wait = WaitForCompositor(display, deadlineUs);
  wl_callback_destroy(callback);
  return done ? WaylandWait::Ready : wait;
}
