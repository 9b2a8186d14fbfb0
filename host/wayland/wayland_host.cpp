#include "host/wayland/wayland_host.h"

#include <cstdio>
#include <cstdlib>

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

// The Wayland host as the frame loop drives it.
struct WaylandRun {
  WaylandHost host;
  const CommandLine* line = nullptr;
  const char* windowDump = nullptr;  // KEVALO3D_WINDOW_DUMP, for tests
  long long presents = 0;
};

int OpenWayland(void* context, HostCapabilities& found) {
  auto& run = *static_cast<WaylandRun*>(context);
  int status = BindGlobals(run.host, run.line->waylandOutput);
  if (status == 0) status = OpenWindow(run.host, *run.line);
  // Whole frames asked for go through EGL's window surface whatever the
  // driver.
  if (status == 0 && (WholeFramesAsked() || !OpenShmPresent(run.host))) {
    status = OpenEglWindowSurface(run.host);
  }
  // Again with the driver in, and what it mapped counted.
  if (status == 0) status = CheckWaylandAddressSpace(run.host, true);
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
  const WaylandWait wait = WaitForCompositor(host.display, deadlineUs);
  if (wait == WaylandWait::Lost) {
    events.end = true;
    events.status = Fail(WaitFailure(wait, host.compositorName));
    return events;
  }
  events.end = host.quit || host.failure != 0;
  events.status = host.failure;
  events.resized = ApplyPendingSize(host);
  if (events.resized && host.drawsInPbuffer && !ResizeShmPresent(host)) {
    events.end = true;
    events.status = 1;
  }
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
  CloseShmPresent(host);
  CloseWindow(host);
  wl_display_disconnect(host.display);
}

void WaylandSize(void* context, int& width, int& height) {
  const WaylandHost& host = static_cast<WaylandRun*>(context)->host;
  width = BufferWidth(host);
  height = BufferHeight(host);
}

}  // namespace

int RunWaylandWindow(const CommandLine& line, const WaylandConnection& connection) {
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
  run.host.display = connection.display;
  run.host.compositorName = connection.name;
  run.line = &line;
  return RunFrameLoop(operations, &run, LoopSettingsFor(line));
}
