#include "host/wayland/wayland_host.h"

#include <poll.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/linux/egl_context.h"
#include "host/linux/frame_loop.h"
#include "host/linux/host_messages.h"
#include "host/wayland/wayland_present.h"
#include "host/wayland/wayland_window.h"

namespace {

// A frame callback asked for with each present: the compositor answers it
// once that frame is on screen, and never while the surface is hidden.
void OnFrameDone(void* data, wl_callback* callback, uint32_t) {
  wl_callback_destroy(callback);
  auto& host = *static_cast<WaylandHost*>(data);
  if (host.unansweredFrames > 0) --host.unansweredFrames;
}

const wl_callback_listener frameListener = {OnFrameDone};

// A frame is presented once the compositor has taken the one before. A
// visible surface answers within a refresh, so at any period down to the
// output's refresh its own schedule alone paces it, and no faster than the
// output shows; a hidden surface never answers, and its drawing waits.
constexpr int kUnansweredWhileHidden = 1;

// Waits for compositor events, a stop signal or the deadline (as
// WaitForConnection takes it), and dispatches what came. False when the
// connection is lost.
bool WaitAndDispatch(wl_display* display, std::int64_t deadlineUs) {
  while (wl_display_prepare_read(display) != 0) {
    if (wl_display_dispatch_pending(display) < 0) return false;
  }
  if (wl_display_flush(display) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(display);
    return false;
  }
  const int ready = WaitForConnection(wl_display_get_fd(display), deadlineUs);
  if (ready < 0) {
    wl_display_cancel_read(display);
    return false;
  }
  if ((ready & (POLLIN | POLLHUP | POLLERR)) != 0) {
    if (wl_display_read_events(display) < 0) return false;
  } else {
    wl_display_cancel_read(display);
  }
  return wl_display_dispatch_pending(display) >= 0;
}

// The Wayland host as the frame loop drives it.
struct WaylandRun {
  WaylandHost host;
  const CommandLine* line = nullptr;
  const char* windowDump = nullptr;  // KEVALO3D_WINDOW_DUMP, for tests
  long long presents = 0;
};

int OpenWayland(void* context, HostCapabilities& found) {
  auto& run = *static_cast<WaylandRun*>(context);
  int status = BindGlobals(run.host);
  if (status == 0) status = OpenWindow(run.host, *run.line);
  if (status == 0 && run.host.drawsInPbuffer) {
    // The pbuffer keeps the frame, and our own buffers what they were given.
    found.presentKeepsBackBuffer = true;
    found.presentsBoxes = true;
  }
  run.windowDump = std::getenv("KEVALO3D_WINDOW_DUMP");
  found.writesFiles = run.windowDump != nullptr;
  return status;
}

HostEvents WaitForWaylandEvents(void* context, std::int64_t deadlineUs) {
  WaylandHost& host = static_cast<WaylandRun*>(context)->host;
  HostEvents events;
  if (!WaitAndDispatch(host.display, deadlineUs)) {
    events.end = true;
    events.status = Fail("lost the connection to the Wayland compositor");
    return events;
  }
  events.end = host.quit || host.failure != 0;
  events.status = host.failure;
  events.resized = ApplyPendingSize(host);
  events.held = host.unansweredFrames >= kUnansweredWhileHidden;
  return events;
}

// Shows the frame, whole or (`shown`) only these boxes of it.
int PresentFrameOrBoxes(WaylandRun& run, const DrawnBoxes* shown) {
  WaylandHost& host = run.host;
  wl_callback_add_listener(wl_surface_frame(host.surface), &frameListener, &host);
  ++host.unansweredFrames;
  ++run.presents;
  if (host.drawsInPbuffer) {
    const int status = PresentThroughShm(host, shown);
    if (status == 0 && run.windowDump != nullptr)
      DumpPresentedFrame(host, run.windowDump, run.presents);
    return status;
  }
  if (run.windowDump != nullptr) DumpPresentedFrame(host, run.windowDump, run.presents);
  // The swap interval is 0 (OpenWindow): this never waits for the callback.
  eglSwapBuffers(host.eglDisplay, host.eglSurface);
  return 0;
}

int PresentWayland(void* context) {
  return PresentFrameOrBoxes(*static_cast<WaylandRun*>(context), nullptr);
}

int PresentWaylandBoxes(void* context, const DrawnBoxes& boxes) {
  return PresentFrameOrBoxes(*static_cast<WaylandRun*>(context), &boxes);
}

void CloseWayland(void* context) {
  WaylandHost& host = static_cast<WaylandRun*>(context)->host;
  CloseWindow(host);
  wl_display_disconnect(host.display);
}

void WaylandSize(void* context, int& width, int& height) {
  const WaylandHost& host = static_cast<WaylandRun*>(context)->host;
  width = BufferWidth(host);
  height = BufferHeight(host);
}

// libwayland's own rule, checked first because it would say so itself on
// standard error, and a fall-back to X11 would leave that line standing:
// WAYLAND_SOCKET is a connection already made and an absolute
// WAYLAND_DISPLAY a socket's own path; any other name is a socket in
// $XDG_RUNTIME_DIR, which must be an absolute path.
// A socket's path holds as many bytes as sun_path, its NUL included.
std::string SocketRefusal(const std::string& name) {
  if (std::getenv("WAYLAND_SOCKET") != nullptr) return "";
  std::string path = name;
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

// Why the socket `name` that passed SocketRefusal took no connection
// (`error`, connect's errno), naming where libwayland looked: a name the
// variable holds but no compositor serves is the usual case.
std::string ConnectFailure(const std::string& name, int error) {
  if (std::getenv("WAYLAND_SOCKET") != nullptr) return "";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string path =
      name[0] == '/' || runtime == nullptr ? name : std::string(runtime) + "/" + name;
  if (error == 0 || error == ENOENT || error == ECONNREFUSED) return "nothing listens at " + path;
  return path + ": " + std::strerror(error);
}

}  // namespace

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
  std::string refusal = SocketRefusal(name);
  if (refusal.empty()) {
    errno = 0;
    connection.display = wl_display_connect(name.c_str());
    if (connection.display == nullptr) refusal = ConnectFailure(name, errno);
  }
  if (connection.display == nullptr) {
    connection.notReached = "the Wayland compositor '" + connection.name + "'" +
                            (refusal.empty() ? std::string() : " (" + refusal + ")");
  }
  return connection;
}

int RunWaylandWindow(const CommandLine& line, wl_display* display) {
  static const HostOperations operations = {
      OpenWayland,           // open
      WaitForWaylandEvents,  // waitForEvents
      PresentWayland,        // present
      PresentWaylandBoxes,   // presentBoxes
      CloseWayland,          // close
      WaylandSize,           // size
      nullptr,               // clockUs
      EglContextIsCurrent,   // contextIsCurrent
      true,                  // windowSystemClient
  };
  WaylandRun run;
  run.host.display = display;
  run.line = &line;
  return RunFrameLoop(operations, &run, LoopSettingsFor(line));
}
