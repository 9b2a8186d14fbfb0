#include "host/linux/frame_loop.h"

#include <malloc.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A host as one run of the loop holds it: its table, its own record, the
// settings and what it found on open.
struct RunningHost {
  const HostOperations& ops;
  void* context;
  const LoopSettings& settings;
  HostCapabilities found;
};

std::int64_t Now(const RunningHost& host) {
  return host.ops.clockUs != nullptr ? host.ops.clockUs() : MonotonicUs();
}

bool PresentsBoxes(const RunningHost& host) {
  return host.found.presentsBoxes && host.ops.presentBoxes != nullptr;
}

void SurfaceSize(const RunningHost& host, int& width, int& height) {
  host.ops.size(host.context, width, height);
}

// What the back buffer and the window hold, for a host that keeps them.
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

// Shows the frame drawn ahead: its boxes and the frame before's where the
// window still shows that frame, else the whole of it.
int PresentFrame(RunningHost& host, KeptBuffers& kept) {
  int status = 0;
  if (PresentsBoxes(host) && kept.frontKept) {
    DrawnBoxes shown = kept.drawn;
    AddDrawnBoxes(shown, kept.drawing);
    MergeDrawnBoxes(shown);
    status = host.ops.presentBoxes(host.context, shown);
  } else {
    status = host.ops.present(host.context);
    // Unless the swap copies, it leaves the back buffer undefined: the next
    // frame clears it whole.
    kept.backKept = kept.backKept && host.found.presentKeepsBackBuffer;
  }
  kept.frontKept = true;
  kept.drawn = kept.drawing;
  return status;
}

// Draws the frame due at `showAtUs`, with the overlay over it, and waits
// for GL to finish it so that its present costs nothing on the deadline.
// Where the host keeps its back buffer, only the boxes that frame and this
// one draw in are cleared.
void DrawFrame(RunningHost& host, LoopState& loop) {
  frameTickMs = static_cast<std::uint32_t>(loop.showAtUs / 1000);
  int width = 0;
  int height = 0;
  SurfaceSize(host, width, height);
  KeptBuffers& kept = loop.kept;
  DrawnBoxes overlay;
  if (host.settings.showFps)
    AddDrawnBox(overlay, ClippedToSurface(FpsOverlayReach(height), width, height));
  DrawnBoxes previous = kept.drawn;
  AddDrawnBoxes(previous, overlay);
  const bool keepsBack = PresentsBoxes(host) || host.found.presentKeepsBackBuffer;
  SceneFrame(keepsBack && kept.backKept ? &previous : nullptr);
  if (host.settings.showFps) {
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

void LogFrame(RunningHost& host, LoopState& loop) {
  if (loop.frameLog == nullptr) return;
  int width = 0;
  int height = 0;
  SurfaceSize(host, width, height);
  std::fprintf(loop.frameLog, "%lld %llu %d %d\n", static_cast<long long>(Now(host)),
               static_cast<unsigned long long>(CurrentScene().animationSteps), width, height);
}

// Signals and events are read through one wait before every frame, however
// short the period and however slow the frame. Each frame is drawn as soon
// as the one before is shown and waits, finished, for its deadline: the
// present then lands on the schedule whatever the drawing took.
int RunFrames(RunningHost& host, LoopState& loop) {
  bool held = false;
  while (StopSignalReceived() == 0) {
    if (loop.frameReady) {
      loop.showAtUs = DueWithinPeriod(loop.schedule, loop.showAtUs, Now(host));
    }
    const std::int64_t deadline = !loop.frameReady ? kPollOnly : held ? kNoDeadline : loop.showAtUs;
    const HostEvents events = host.ops.waitForEvents(host.context, deadline);
    if (events.end) return events.status;
    if (StopSignalReceived() != 0) break;
    held = events.held;
    if (events.exposed) loop.kept.frontKept = false;
    if (events.resized) {
      // Both buffers are new, their contents unknown.
      loop.kept = KeptBuffers{};
      int width = 0;
      int height = 0;
      SurfaceSize(host, width, height);
      SceneResize(width, height);
      // The frame drawn ahead is for the old size: the same frame again.
      if (loop.frameReady) DrawFrame(host, loop);
    }
    if (!loop.frameReady) {
      if (loop.presented == host.settings.frameLimit) break;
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

bool WholeFramesAsked() {
  const char* damage = std::getenv("KEVALO3D_DAMAGE_FRAMES");
  return damage != nullptr && std::strcmp(damage, "0") == 0;
}

int WaitForConnection(int fd, std::int64_t deadlineUs) {
  pollfd connection = {fd, POLLIN, 0};
  return WaitWithStopSignals(&connection, 1, deadlineUs) < 0 ? -1 : connection.revents;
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

LoopSettings LoopSettingsFor(const CommandLine& line) {
  LoopSettings settings;
  settings.seed = line.seed;
  if (line.mode == RunMode::Render) {
    settings.periodUs = static_cast<std::int64_t>(line.frameMs) * 1000;
    settings.firstFrameAfterUs = settings.periodUs;
    settings.frameLimit = line.frames;
  } else {
    settings.periodUs = std::max<std::int64_t>(line.delayUs, kSteppingPeriodUs);
    settings.showFps = line.showFps;
  }
  return settings;
}

int RunFrameLoop(const HostOperations& ops, void* context, const LoopSettings& settings) {
  RunningHost host{ops, context, settings, HostCapabilities{}};
  // First of all, so that a stop during set-up still ends the saver cleanly.
  if (!InstallStopSignals()) return Fail("could not set up signal handling" + LimitCause());
  if (ops.windowSystemClient) InstallStopDeadline();
  int status = ops.open(context, host.found);
  if (status == 0) {
    int width = 0;
    int height = 0;
    SurfaceSize(host, width, height);
    frameTickMs = static_cast<std::uint32_t>(Now(host) / 1000);
    SetUpHostScene(SaverSeed(settings.seed, host.found.seedWindowId), width, height, FrameTick,
                   ops.contextIsCurrent);
    LoopState loop;
    loop.frameLog = OpenFrameLog();
    if (settings.showFps) {
      StartFpsOverlay(loop.fps, static_cast<std::uint32_t>(Now(host) / 1000),
                      CurrentScene().animationSteps);
    }
    StartFrameSchedule(loop.schedule, settings.periodUs, Now(host) + settings.firstFrameAfterUs);
    if (ops.windowSystemClient && !host.found.writesFiles) EndAtOnceOnStopSignal();
    status = RunFrames(host, loop);
    // The take-down would only free what the window system frees as the
    // process ends; the frame log is written a line at a time and needs no
    // closing. A signal usually ends the process before this, in its
    // handler.
    if (ops.windowSystemClient && status == 0) EndByStopSignal(0);
    if (loop.frameLog != nullptr) std::fclose(loop.frameLog);
    if (settings.showFps) StopFpsOverlay(loop.fps);
    TearDownHostScene();
  }
  ops.close(context);
  // A stop that cut set-up short (a compositor that never answered) ends
  // the process by that signal too.
  return EndByStopSignal(status);
}
