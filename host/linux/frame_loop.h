// The one frame loop of the Linux hosts. A host provides a table of what
// only it can do (open, wait for its events, present, close, the size);
// the loop does the rest for every host alike: the stop signals, the scene's
// set-up and clock, pacing on absolute deadlines with each frame drawn ahead,
// the frame counts, the frame log and the --fps overlay.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "host/linux/command_line.h"
#include "host/linux/stop_signals.h"
#include "scene/drawn_boxes.h"

// What came while the host waited.
struct HostEvents {
  bool end = false;      // a quit, the window gone, a lost connection: the saver ends
  int status = 0;        // its exit status, any failure already printed
  bool resized = false;  // the surface has a new size: the scene follows it
  // The window system takes no frame now (a hidden surface): the frame
  // drawn waits for the next event, with no deadline.
  bool held = false;
  // The window lost what it showed (uncovered, or drawn over by another
  // client): the next present must show the whole frame.
  bool exposed = false;
};

// Deadlines for HostOperations::waitForEvents: kPollOnly, kNoDeadline
// (stop_signals.h) or a time on the host's clock.

// What a host found when it opened, which the loop reads from then on.
struct HostCapabilities {
  // `present` copies the back buffer out and leaves it as it was: frames
  // are then shown whole but cleared only where they and the frame before
  // draw.
  bool presentKeepsBackBuffer = false;
  // `presentBoxes` may be used: it shows only the boxes given and keeps the
  // back buffer as it is, so that the next frame need clear and show only
  // where this one and that one draw. Where the window system gives no such
  // promise every frame is cleared and shown whole.
  bool presentsBoxes = false;
  std::uint64_t seedWindowId = 0;  // what tells copies apart, for HostSeed
  // The host writes a file of its own with each present (a test's dump of
  // the window): a stop then waits until the frame in hand is done, so that
  // no file is left half-written.
  bool writesFiles = false;
};

// What a host provides: one table, filled in once per window system.
struct HostOperations {
  // Opens the window system, makes a GL context current and says what it
  // found. 0, or the exit status after printing why not.
  int (*open)(void* context, HostCapabilities& found) = nullptr;
  // Handles the window system's events, sleeping first until `deadlineUs`
  // (on the clock below), an event or a stop signal; kPollOnly never sleeps.
  HostEvents (*waitForEvents)(void* context, std::int64_t deadlineUs) = nullptr;
  // Shows the frame just drawn. 0, or the exit status after printing why not.
  int (*present)(void* context) = nullptr;
  // Shows only these boxes of the frame just drawn (see presentsBoxes).
  int (*presentBoxes)(void* context, const DrawnBoxes& boxes) = nullptr;
  // Releases whatever open made, however far it got.
  void (*close)(void* context) = nullptr;
  // The drawing surface's size in pixels.
  void (*size)(void* context, int& width, int& height) = nullptr;
  std::int64_t (*clockUs)() = nullptr;   // nullptr: the monotonic clock
  bool (*contextIsCurrent)() = nullptr;  // for the scene's checks
  // A window system's client: the server or compositor frees its windows,
  // contexts and buffers when its connection closes, so a stop signal ends
  // the saver at once, without taking them down itself; and since the
  // window system can hang (a stopped server), the signal also arms a
  // deadline for the frame being drawn.
  bool windowSystemClient = false;
};

// What the loop runs with, from the command line.
struct LoopSettings {
  std::int64_t periodUs = 0;
  // A virtual clock's first frame comes one step after set-up, so that
  // every frame of a render steps the animation.
  std::int64_t firstFrameAfterUs = 0;
  long long frameLimit = -1;          // frames to present; -1: until a stop or a quit
  std::optional<std::uint32_t> seed;  // --seed
  bool showFps = false;
};

// The settings of a window system's saver (the --delay period, never
// under kSteppingPeriodUs), or of a render (its virtual frame step and frame
// count).
LoopSettings LoopSettingsFor(const CommandLine& line);

// Installs the stop signals, opens the host, sets up the scene, draws until
// a stop signal, a quit or a failure, and takes it all down again. Returns
// the exit status, or ends the process by the stop signal it received.
int RunFrameLoop(const HostOperations& host, void* context, const LoopSettings& settings);

// KEVALO3D_DAMAGE_FRAMES=0: every frame cleared and shown whole, for a
// host to ask of its window system whatever it offers.
bool WholeFramesAsked();

// For a host's waitForEvents: sleeps until `deadlineUs` on the monotonic
// clock (kNoDeadline: no limit; kPollOnly or a time passed: only looks), the
// window system's connection `fd` turning readable, or a stop signal.
// Returns the poll events of `fd`, or -1 when the wait itself failed.
int WaitForConnection(int fd, std::int64_t deadlineUs);

// The scene's bring-up and take-down on the current context, for a host
// that steps the scene without the loop (the state printer).
void SetUpHostScene(std::uint32_t seed, int width, int height, std::uint32_t (*tick)(),
                    bool (*contextIsCurrent)());
void TearDownHostScene();
