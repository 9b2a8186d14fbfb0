// The connection to the compositor as every Wayland program of ours holds it
// (a window, the session saver, kevalo3d-idle): reached with libwayland's
// rules for the socket's name checked first, and waited on in one way only,
// a ppoll that also watches the stop signals and a deadline. A compositor
// that takes the connection and never answers, or answers half a message,
// then holds up no stop, and at start-up no longer than the answer limit.
#pragma once

#include <poll.h>
#include <wayland-client.h>

#include <cstddef>
#include <cstdint>
#include <string>

// A compositor reached, or why not.
struct WaylandConnection {
  wl_display* display = nullptr;
  // The socket tried ("wayland-1", or "WAYLAND_SOCKET=5" for a connection
  // handed over), the one thing every client of it agrees on; empty when
  // none is named.
  std::string name;
  // Why no connection, for a message: "the Wayland compositor 'wayland-1'
  // (XDG_RUNTIME_DIR is not set)", or "a Wayland compositor
  // (WAYLAND_DISPLAY is not set)" when none is named.
  std::string notReached;
  // Its socket is there but took no connection within the answer limit:
  // notReached is then the whole line (CompositorSilence).
  bool silent = false;
};

// The compositor named by $WAYLAND_DISPLAY (or handed over in
// $WAYLAND_SOCKET), with nothing said on standard error. With `required` it
// also tries the default socket when the variable is unset. A stop signal
// (where they are installed) ends the attempt: StopSignalReceived says so.
WaylandConnection ConnectWaylandCompositor(bool required);

// What a wait on the compositor came to.
enum class WaylandWait {
  Ready,           // what came is dispatched (maybe nothing: another descriptor woke it)
  DeadlinePassed,  // the deadline came first
  Stopped,         // a stop signal came
  Lost,            // the connection failed
};

// One wait: dispatches what is queued and returns at once if anything was;
// else flushes, sleeps until the compositor's socket, `also` (the caller's
// own descriptors, their revents set), a stop signal or `deadlineUs`
// (monotonic, or kNoDeadline, kPollOnly), then reads and dispatches.
WaylandWait WaitForCompositor(wl_display* display, std::int64_t deadlineUs, pollfd* also = nullptr,
                              std::size_t alsoCount = 0);

// A roundtrip through WaitForCompositor: Ready once the compositor has
// handled every request sent before it.
WaylandWait RoundtripCompositor(wl_display* display, std::int64_t deadlineUs);

// The deadline of a wait for an answer that must come (the globals, the
// first configure, a roundtrip): the answer limit from now.
std::int64_t AnswerDeadline();

// "the Wayland compositor 'NAME' did not answer in N s".
std::string CompositorSilence(const std::string& name);

// The line a failed wait means (lost, or silent); "" for Ready and Stopped,
// which are no failure to tell of.
std::string WaitFailure(WaylandWait wait, const std::string& name);

// The answer limit in whole seconds: 10, or KEVALO3D_WAYLAND_ANSWER_S for
// tests.
int AnswerLimitS();
