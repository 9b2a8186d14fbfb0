#include "host/wayland/wayland_host.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "host/linux/frame_schedule.h"
#include "host/headless/egl_surface.h"
#include "host/linux/host_messages.h"
#include "host/linux/host_seed.h"
#include "host/linux/stop_signals.h"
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

// Waits for compositor events, a stop signal or the deadline (none: -1),
// and dispatches what came. False when the connection is lost.
bool WaitAndDispatch(wl_display* display, std::int64_t deadlineUs) {
  while (wl_display_prepare_read(display) != 0) {
    if (wl_display_dispatch_pending(display) < 0) return false;
  }
  if (wl_display_flush(display) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(display);
    return false;
  }
  pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {StopSignalFd(), POLLIN, 0}};
  int timeoutMs = -1;
  if (deadlineUs >= 0) {
    const std::int64_t left = deadlineUs - MonotonicUs();
    timeoutMs = left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
  }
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
  FrameSchedule schedule;
  StartFrameSchedule(schedule, line.delayUs, MonotonicUs());
  int status = 0;
  while (StopSignalReceived() == 0 && !host.quit) {
    if (ApplyPendingSize(host)) SceneResize(BufferWidth(host), BufferHeight(host));
    const std::int64_t now = MonotonicUs();
    if (host.answerConfigure || (frameWanted && now >= schedule.nextUs)) {
      host.answerConfigure = false;
      frameTickMs = static_cast<std::uint32_t>(TakeScheduledFrame(schedule, now) / 1000);
      SceneFrame();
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
    if (!WaitAndDispatch(host.display, frameWanted ? schedule.nextUs : -1)) {
      status = Fail("lost the connection to the Wayland compositor");
      break;
    }
  }
  if (frameLog != nullptr) std::fclose(frameLog);
  return status;
}

std::string connectedName;

}  // namespace

wl_display* ConnectWaylandCompositor(bool required) {
  const char* named = std::getenv("WAYLAND_DISPLAY");
  const bool hasName = named != nullptr && *named != '\0';
  connectedName = hasName ? named : "wayland-0";
  if (!hasName && !required) return nullptr;
  return wl_display_connect(hasName ? named : nullptr);
}

const char* WaylandDisplayName() { return connectedName.c_str(); }

int RunWaylandSaver(const CommandLine& line, wl_display* display) {
  if (!InstallStopSignals()) return Fail("could not set up signal handling");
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
