#include "host/wayland/wayland_host.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "host/frame_schedule.h"
#include "host/headless/egl_surface.h"
#include "host/host_messages.h"
#include "host/host_seed.h"
#include "host/linux/fps_overlay.h"
#include "host/stop_signals.h"
#include "host/wayland/wayland_window.h"
#include "scene/scene.h"

namespace {

// The scene's tick: the scheduled time of the frame being drawn.
std::uint32_t frameTickMs = 0;
std::uint32_t FrameTick() { return frameTickMs; }

// Whether the compositor is ready for another frame: it answers a frame
// callback once the last one is on screen, and never while the surface is
// hidden, so a covered saver draws nothing.
bool frameWanted = true;

void OnFrameDone(void*, wl_callback* callback, uint32_t) {
  wl_callback_destroy(callback);
  frameWanted = true;
}

const wl_callback_listener frameListener = {OnFrameDone};

// Waits for compositor events, a stop signal or `waitUs` microseconds (no
// limit: -1), and dispatches what came. False when the connection is lost.
bool WaitAndDispatch(wl_display* display, std::int64_t waitUs) {
  while (wl_display_prepare_read(display) != 0) {
    if (wl_display_dispatch_pending(display) < 0) return false;
  }
  if (wl_display_flush(display) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(display);
    return false;
  }
  pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {StopSignalFd(), POLLIN, 0}};
  const int timeoutMs = waitUs < 0 ? -1 : static_cast<int>((waitUs + 999) / 1000);
  if (poll(fds, 2, timeoutMs) < 0 && errno != EINTR) {
    wl_display_cancel_read(display);
    return false;
  }
  if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    if (wl_display_read_events(display) < 0) return false;
  } else {
    wl_display_cancel_read(display);
  }
  if ((fds[1].revents & POLLIN) != 0) DrainStopSignalFd();
  return wl_display_dispatch_pending(display) >= 0;
}

// Draws until a stop signal, a quit or a lost connection; the stop signals
// are read before every frame. Returns the exit status.
int RunFrames(WaylandHost& host, const CommandLine& line) {
  std::FILE* frameLog = OpenFrameLog();
  FpsOverlay fps;
  if (line.showFps) {
    StartFpsOverlay(fps, static_cast<std::uint32_t>(MonotonicUs() / 1000),
                    CurrentScene().animationSteps);
  }
  FrameSchedule schedule;
  StartFrameSchedule(schedule, line.delayUs, MonotonicUs());
  int status = 0;
  while (StopSignalReceived() == 0 && !host.quit) {
    if (ApplyPendingSize(host)) SceneResize(BufferWidth(host), BufferHeight(host));
    const std::int64_t now = MonotonicUs();
    const std::int64_t dueUs = DueWithinPeriod(schedule, schedule.nextUs, now);
    if (host.answerConfigure || (frameWanted && now >= dueUs)) {
      host.answerConfigure = false;
      frameTickMs = static_cast<std::uint32_t>(TakeScheduledFrame(schedule, now) / 1000);
      SceneFrame();
      if (line.showFps) {
        DrawFpsOverlay(fps, static_cast<std::uint32_t>(MonotonicUs() / 1000),
                       CurrentScene().animationSteps, BufferWidth(host), BufferHeight(host));
      }
      frameWanted = false;
      wl_callback_add_listener(wl_surface_frame(host.surface), &frameListener, nullptr);
      eglSwapBuffers(host.eglDisplay, host.eglSurface);
      if (frameLog != nullptr) {
        std::fprintf(frameLog, "%lld %llu %d %d\n", static_cast<long long>(MonotonicUs()),
                     static_cast<unsigned long long>(CurrentScene().animationSteps),
                     BufferWidth(host), BufferHeight(host));
      }
      continue;
    }
    if (!WaitAndDispatch(host.display, frameWanted ? dueUs - now : -1)) {
      status = Fail("lost the connection to the Wayland compositor");
      break;
    }
  }
  if (frameLog != nullptr) std::fclose(frameLog);
  if (line.showFps) StopFpsOverlay(fps);
  return status;
}

std::string triedName;  // the socket tried, or empty when none is named
std::string refusal;    // why it was not even tried, or empty

// libwayland's own rule, checked first because it would say so itself on
// standard error, and a fall-back to X11 would leave that line standing:
// WAYLAND_SOCKET is a connection already made and an absolute
// WAYLAND_DISPLAY a socket's own path; any other name is a socket in
// $XDG_RUNTIME_DIR, which must be an absolute path.
std::string SocketRefusal(const std::string& name) {
  if (std::getenv("WAYLAND_SOCKET") != nullptr || name[0] == '/') return "";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return "XDG_RUNTIME_DIR is not set";
  if (runtime[0] != '/') return "XDG_RUNTIME_DIR is not an absolute path";
  return "";
}

}  // namespace

wl_display* ConnectWaylandCompositor(bool required) {
  const char* named = std::getenv("WAYLAND_DISPLAY");
  const bool hasName = named != nullptr && *named != '\0';
  triedName.clear();
  refusal = "WAYLAND_DISPLAY is not set";
  if (!hasName && !required) return nullptr;
  const std::string name = hasName ? named : "wayland-0";
  const char* socket = std::getenv("WAYLAND_SOCKET");
  triedName = socket != nullptr ? std::string("WAYLAND_SOCKET=") + socket : name;
  refusal = SocketRefusal(name);
  return refusal.empty() ? wl_display_connect(name.c_str()) : nullptr;
}

std::string WaylandNotReached() {
  if (triedName.empty()) return "a Wayland compositor (" + refusal + ")";
  return "the Wayland compositor '" + triedName + "'" +
         (refusal.empty() ? std::string() : " (" + refusal + ")");
}

int RunWaylandSaver(const CommandLine& line, wl_display* display) {
  if (!InstallStopSignals()) return Fail("could not set up signal handling");
  // A hung server must not hold the saver after a stop signal.
  InstallStopDeadline();
  WaylandHost host;
  host.display = display;
  int status = BindGlobals(host);
  if (status == 0) status = OpenWindow(host, line);
  if (status == 0) {
    frameTickMs = static_cast<std::uint32_t>(MonotonicUs() / 1000);
    SetSceneTickSource(FrameTick);
    SetGlContextQuery(EglContextIsCurrent);
    // Mesa's drivers, software ones included, filter mipmaps well.
    SceneSetup(true, line.seed ? *line.seed : HostSeed(0));
    SceneResize(BufferWidth(host), BufferHeight(host));
    status = RunFrames(host, line);
    SceneTeardown();
  }
  CloseWindow(host);
  wl_display_disconnect(display);
  return status != 0 ? status : EndByStopSignal(0);
}
