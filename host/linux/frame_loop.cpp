#include "host/linux/frame_loop.h"

#include <malloc.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "host/linux/fps_overlay.h"
#include "host/linux/frame_schedule.h"
#include "host/linux/host_messages.h"
#include "host/linux/host_seed.h"
#include "host/linux/process_limits.h"
#include "host/linux/stop_signals.h"
#include "render/gl_headers.h"
#include "scene/scene.h"

namespace {

// The scene's tick: the scheduled time of the frame being drawn, the same
// for both of the clock's readings within it.
std::uint32_t frameTickMs = 0;
std::uint32_t FrameTick() { return frameTickMs; }

std::int64_t Now(const FrameHost& host) {
  return host.clockUs != nullptr ? host.clockUs() : MonotonicUs();
}

// What the back buffer and the window hold, for a host with presentBoxes.
struct KeptBuffers {
  bool backKept = false;   // the back buffer holds the frame before, black outside `drawn`
  bool frontKept = false;  // the window shows the frame presented last
  DrawnBoxes drawn;        // where the frame before drew
  DrawnBoxes drawing;      // where the frame drawn ahead draws
};

struct LoopState {
  FrameSchedule schedule;
  FpsOverlay fps;
  std::FILE* frameLog = nullptr;
  bool frameReady = false;  // drawn, finished, waiting for its deadline
  std::int64_t showAtUs = 0;
  long long presented = 0;
  long long drawn = 0;
  KeptBuffers kept;
};

constexpr long long kFramesThatCompile = 3;

WindowBox Clipped(const WindowBox& box, int width, int height) {
  const int x0 = std::max(box.x, 0);
  const int y0 = std::max(box.y, 0);
  const int x1 = std::min(box.x + box.width, width);
  const int y1 = std::min(box.y + box.height, height);
  return WindowBox{x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0)};
}

// Shows the frame drawn ahead: its boxes and the frame before's where the
// window still shows that frame, else the whole of it.
int PresentFrame(FrameHost& host, KeptBuffers& kept) {
  int status = 0;
  if (host.presentBoxes != nullptr && kept.frontKept) {
    DrawnBoxes shown = kept.drawn;
    AddDrawnBoxes(shown, kept.drawing);
    MergeDrawnBoxes(shown);
    status = host.presentBoxes(host.context, shown);
  } else {
    status = host.present(host.context);
    // Unless the swap copies, it leaves the back buffer undefined: the next
    // frame clears it whole.
    kept.backKept = kept.backKept && host.presentKeepsBackBuffer;
  }
  kept.frontKept = true;
  kept.drawn = kept.drawing;
  return status;
}

// Draws the frame due at `showAtUs`, with the overlay over it, and waits
// for GL to finish it so that its present costs nothing on the deadline.
// Where the host keeps its back buffer, only the boxes that frame and this
// one draw in are cleared.
void DrawFrame(FrameHost& host, LoopState& loop) {
  frameTickMs = static_cast<std::uint32_t>(loop.showAtUs / 1000);
  int width = 0;
  int height = 0;
  host.size(host.context, width, height);
  KeptBuffers& kept = loop.kept;
  DrawnBoxes overlay;
  if (host.showFps) AddDrawnBox(overlay, Clipped(FpsOverlayReach(height), width, height));
  DrawnBoxes previous = kept.drawn;
  AddDrawnBoxes(previous, overlay);
  const bool keepsBack = host.presentBoxes != nullptr || host.presentKeepsBackBuffer;
  SceneFrame(keepsBack && kept.backKept ? &previous : nullptr);
  if (host.showFps) {
    DrawFpsOverlay(loop.fps, static_cast<std::uint32_t>(Now(host) / 1000),
                   CurrentScene().animationSteps, width, height);
  }
  kept.drawing = CurrentScene().drawnBoxes;
  AddDrawnBoxes(kept.drawing, overlay);
  kept.backKept = true;
  glFinish();
  loop.frameReady = true;
  // The driver compiles its programs as the first frames first use them
  // (the second is the first to clear only boxes); what its compiler freed
  // goes back to the system instead of staying with the saver for good.
  if (loop.drawn < kFramesThatCompile) malloc_trim(0);
  ++loop.drawn;
}

void LogFrame(FrameHost& host, LoopState& loop) {
  if (loop.frameLog == nullptr) return;
  int width = 0;
  int height = 0;
  host.size(host.context, width, height);
  std::fprintf(loop.frameLog, "%lld %llu %d %d\n", static_cast<long long>(Now(host)),
               static_cast<unsigned long long>(CurrentScene().animationSteps), width, height);
}

// Signals and events are read through one wait before every frame, however
// short the period and however slow the frame. Each frame is drawn as soon
// as the one before is shown and waits, finished, for its deadline: the
// present then lands on the schedule whatever the drawing took.
int RunFrames(FrameHost& host, LoopState& loop) {
  bool held = false;
  while (StopSignalReceived() == 0) {
    if (loop.frameReady) {
      loop.showAtUs = DueWithinPeriod(loop.schedule, loop.showAtUs, Now(host));
    }
    const std::int64_t deadline = !loop.frameReady ? kPollOnly : held ? kNoDeadline : loop.showAtUs;
    const HostEvents events = host.waitForEvents(host.context, deadline);
    if (events.end) return events.status;
    if (StopSignalReceived() != 0) break;
    held = events.held;
    if (events.exposed) loop.kept.frontKept = false;
    if (events.resized) {
      // Both buffers are new, their contents unknown.
      loop.kept = KeptBuffers{};
      int width = 0;
      int height = 0;
      host.size(host.context, width, height);
      SceneResize(width, height);
      // The frame drawn ahead is for the old size: the same frame again.
      if (loop.frameReady) DrawFrame(host, loop);
    }
    if (!loop.frameReady) {
      if (loop.presented == host.frameLimit) break;
      loop.showAtUs = TakeScheduledFrame(loop.schedule, Now(host));
      DrawFrame(host, loop);
      continue;
    }
    if (held || Now(host) < loop.showAtUs) continue;
    if (const int status = PresentFrame(host, loop.kept); status != 0) return status;
    loop.frameReady = false;
    ++loop.presented;
    LogFrame(host, loop);
  }
  return 0;
}

}  // namespace

int WaitForConnection(int fd, std::int64_t deadlineUs) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {StopSignalFd(), POLLIN, 0}};
  // To the microsecond: a wake-up rounded to whole milliseconds would land
  // every present up to 1 ms late.
  timespec timeout = {};
  if (deadlineUs != kNoDeadline && deadlineUs != kPollOnly) {
    const std::int64_t left = std::max<std::int64_t>(0, deadlineUs - MonotonicUs());
    timeout.tv_sec = static_cast<time_t>(left / 1000000);
    timeout.tv_nsec = static_cast<long>(left % 1000000) * 1000;
  }
  if (ppoll(fds, 2, deadlineUs == kNoDeadline ? nullptr : &timeout, nullptr) < 0) {
    return errno == EINTR ? 0 : -1;
  }
  if ((fds[1].revents & POLLIN) != 0) DrainStopSignalFd();
  return fds[0].revents;
}

void SetUpHostScene(std::uint32_t seed, int width, int height, std::uint32_t (*tick)(),
                    bool (*contextIsCurrent)()) {
  SetSceneTickSource(tick);
  SetGlContextQuery(contextIsCurrent);
  // Mesa's drivers, software ones included, filter mipmaps well.
  SceneSetup(true, seed);
  SceneResize(width, height);
}

void TearDownHostScene() {
  SceneTeardown();
  SetSceneTickSource(nullptr);
}

int RunFrameLoop(FrameHost& host) {
  // First of all, so that a stop during set-up still ends the saver cleanly.
  if (!InstallStopSignals()) return Fail("could not set up signal handling" + LimitCause());
  if (host.windowSystemClient) InstallStopDeadline();
  int status = host.open(host.context);
  if (status == 0) {
    int width = 0;
    int height = 0;
    host.size(host.context, width, height);
    frameTickMs = static_cast<std::uint32_t>(Now(host) / 1000);
    SetUpHostScene(SaverSeed(host.seed, host.seedWindowId), width, height, FrameTick,
                   host.contextIsCurrent);
    LoopState loop;
    loop.frameLog = OpenFrameLog();
    const char* drawNothing = std::getenv("KEVALO3D_DRAW_NOTHING");
    SetSceneDrawingForBenchmarks(drawNothing == nullptr || *drawNothing == '\0');
    if (host.showFps) {
      StartFpsOverlay(loop.fps, static_cast<std::uint32_t>(Now(host) / 1000),
                      CurrentScene().animationSteps);
    }
    StartFrameSchedule(loop.schedule, host.periodUs, Now(host) + host.firstFrameAfterUs);
    if (host.windowSystemClient && !host.writesFiles) EndAtOnceOnStopSignal();
    status = RunFrames(host, loop);
    // The take-down would only free what the window system frees as the
    // process ends (at 3840x2160 it doubled the time to end); the frame log
    // is written a line at a time and needs no closing. A signal usually
    // ends the process before this, in its handler.
    if (host.windowSystemClient && status == 0) EndByStopSignal(0);
    if (loop.frameLog != nullptr) std::fclose(loop.frameLog);
    if (host.showFps) StopFpsOverlay(loop.fps);
    TearDownHostScene();
  }
  host.close(host.context);
  return status != 0 ? status : EndByStopSignal(0);
}
