#include "host/x11/x11_host.h"
#include "host/x11/x11_window.h"

#include <GL/glx.h>
#include <poll.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "host/linux/frame_schedule.h"
#include "host/linux/host_messages.h"
#include "host/linux/host_seed.h"
#include "host/linux/stop_signals.h"
#include "host/linux/thread_budget.h"
#include "host/linux/fps_overlay.h"
#include "host/x11/x11_input.h"
#include "scene/scene.h"

namespace {

// Written by the X error handler, read by the host between requests.
struct TargetErrors {
  Window target = 0;
  Window drawable = 0;
  bool gone = false;          // BadWindow on either: the window was destroyed
  bool settingUp = false;     // every request now concerns the target
  XErrorEvent fault = {};     // the first other error on the target
  bool faulted = false;
};

TargetErrors targetErrors;

int OnXError(Display*, XErrorEvent* error) {
  const bool onTarget = error->resourceid != 0 && (error->resourceid == targetErrors.target ||
                                                   error->resourceid == targetErrors.drawable);
  if (onTarget && error->error_code == BadWindow) {
    targetErrors.gone = true;
  } else if ((onTarget || targetErrors.settingUp) && !targetErrors.faulted) {
    targetErrors.fault = *error;
    targetErrors.faulted = true;
  }
  return 0;
}

int OnXIOError(Display*) {
  std::fprintf(stderr, "kevalo3d: lost the connection to the X display\n");
  std::_Exit(1);
}

int FailOnFault(Display* display) {
  char text[128] = "";
  XGetErrorText(display, targetErrors.fault.error_code, text, sizeof text);
  char request[64] = "";
  const std::string major = std::to_string(targetErrors.fault.request_code);
  XGetErrorDatabaseText(display, "XRequest", major.c_str(), major.c_str(), request, sizeof request);
  return Fail("cannot draw on window " + WindowText(targetErrors.target) + ": X error " + text +
              " in request " + request);
}

std::uint32_t MonotonicMs() { return static_cast<std::uint32_t>(MonotonicUs() / 1000); }

// The scene's tick: the scheduled time of the frame being drawn, the same
// for both of the clock's readings within it.
std::uint32_t frameTickMs = 0;
std::uint32_t FrameTick() { return frameTickMs; }

bool GlxContextIsCurrent() { return glXGetCurrentContext() != nullptr; }

// Sleeps until the deadline, an X event or a stop signal.
void WaitUntil(Display* display, std::int64_t deadlineUs) {
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {StopSignalFd(), POLLIN, 0}};
  const std::int64_t left = deadlineUs - MonotonicUs();
  if (left <= 0) return;
  timespec timeout = {};
  timeout.tv_sec = static_cast<time_t>(left / 1000000);
  timeout.tv_nsec = static_cast<long>(left % 1000000) * 1000;
  if (ppoll(fds, 2, &timeout, nullptr) < 0 && errno != EINTR) return;
  if ((fds[1].revents & POLLIN) != 0) DrainStopSignalFd();
}

// Opens the display and the window GL draws on, with a current context.
int OpenHost(X11Host& host, const CommandLine& line) {
  const char* displayName = line.display.empty() ? nullptr : line.display.c_str();
  host.display = XOpenDisplay(displayName);
  if (host.display == nullptr) {
    const char* named = displayName != nullptr ? displayName : std::getenv("DISPLAY");
    return Fail(std::string("cannot open the X display '") + (named != nullptr ? named : "") +
                "' (set DISPLAY or --display, or draw without one: --render --out DIR)");
  }
  XSetErrorHandler(OnXError);
  XSetIOErrorHandler(OnXIOError);
  host.screen = DefaultScreen(host.display);
  if (const int status = FindTarget(host, line); status != 0) return status;
  targetErrors.target = host.target;
  ChooseRasterizerThreads(host.width, host.height);

  int errorBase = 0;
  int eventBase = 0;
  if (!glXQueryExtension(host.display, &errorBase, &eventBase)) {
    return Fail("the X display has no GLX extension, so it cannot draw OpenGL");
  }
  targetErrors.settingUp = !host.ownTarget;
  XVisualInfo* visual = MakeDrawable(host, line);
  if (visual == nullptr) return 1;
  targetErrors.drawable = host.drawable;
  XSync(host.display, False);
  if (!targetErrors.faulted && !targetErrors.gone) {
    host.context = glXCreateContext(host.display, visual, nullptr, True);
  }
  XFree(visual);
  const bool current =
      host.context != nullptr && glXMakeCurrent(host.display, host.drawable, host.context);
  XSync(host.display, False);
  targetErrors.settingUp = false;
  if (targetErrors.faulted) return FailOnFault(host.display);
  if (targetErrors.gone) return Fail("window " + WindowText(host.target) + " went away");
  if (!current) return Fail("could not make a GLX rendering context current on the window");
  return 0;
}

void CloseHost(X11Host& host) {
  if (host.display == nullptr) return;
  if (host.context != nullptr) {
    glXMakeCurrent(host.display, None, nullptr);
    glXDestroyContext(host.display, host.context);
  }
  CloseWindows(host, targetErrors.gone);
  XCloseDisplay(host.display);
  host.display = nullptr;
}

// Draws until a stop signal, a quit, the target going away or an X error on
// it. Signals and events are read before every frame, however short the
// period and however slow the frame. Each frame is drawn as soon as the one
// before is shown and waits, finished, for its deadline: the swap then
// lands on the schedule whatever the drawing took. Returns the exit status.
int RunFrames(X11Host& host, const CommandLine& line) {
  std::FILE* frameLog = OpenFrameLog();
  FpsOverlay fps;
  if (line.showFps) StartFpsOverlay(fps, host.display, MonotonicMs(), CurrentScene().animationSteps);
  FrameSchedule schedule;
  StartFrameSchedule(schedule, line.delayUs, MonotonicUs());
  bool frameReady = false;
  std::int64_t showAtUs = 0;
  int status = 0;
  while (StopSignalReceived() == 0) {
    if (HandleEvents(host) != EventOutcome::Carry || targetErrors.gone) break;
    if (targetErrors.faulted) {
      status = FailOnFault(host.display);
      break;
    }
    const std::int64_t now = MonotonicUs();
    if (!frameReady) {
      showAtUs = TakeScheduledFrame(schedule, now);
      frameTickMs = static_cast<std::uint32_t>(showAtUs / 1000);
      SceneFrame();
      if (line.showFps) {
        DrawFpsOverlay(fps, MonotonicMs(), CurrentScene().animationSteps, host.width, host.height);
      }
      glFinish();
      frameReady = true;
      continue;
    }
    if (now < showAtUs) {
      WaitUntil(host.display, showAtUs);
      continue;
    }
    glXSwapBuffers(host.display, host.drawable);
    frameReady = false;
    if (frameLog != nullptr) {
      std::fprintf(frameLog, "%lld %llu\n", static_cast<long long>(MonotonicUs()),
                   static_cast<unsigned long long>(CurrentScene().animationSteps));
    }
  }
  if (frameLog != nullptr) std::fclose(frameLog);
  if (line.showFps) StopFpsOverlay(fps);
  return status;
}

}  // namespace

int RunX11Saver(const CommandLine& line) {
  // First of all, so that a stop during set-up still ends the saver cleanly.
  if (!InstallStopSignals()) return Fail("could not set up signal handling");
  X11Host host;
  int status = OpenHost(host, line);
  if (status == 0) {
    frameTickMs = MonotonicMs();
    SetSceneTickSource(FrameTick);
    SetGlContextQuery(GlxContextIsCurrent);
    // Mesa's drivers, software ones included, filter mipmaps well.
    SceneSetup(true, line.seed ? *line.seed : HostSeed(host.target));
    SceneResize(host.width, host.height);
    status = RunFrames(host, line);
    SceneTeardown();
  }
  CloseHost(host);
  return status != 0 ? status : EndByStopSignal(0);
}
