// SIGTERM, SIGINT and SIGHUP as a saver host sees them: noted by the handler
// and written to a pipe that wakes the host's wait. The host finishes its
// frame, tears down, and then ends by the same signal, so whoever started it
// sees the usual "killed by SIGTERM"; a window system's client ends by it in
// the handler itself once its frames run (EndAtOnceOnStopSignal).
#pragma once

#include <poll.h>

#include <cstdint>
#include <limits>

// Deadlines for WaitWithStopSignals, on the monotonic clock (MonotonicUs).
constexpr std::int64_t kPollOnly = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();

// Installs the handlers; false when the pipe cannot be made.
bool InstallStopSignals();

// For a host whose display server can hang and hold it in a call: from the
// first stop signal on, the orderly teardown has half a second (a second
// where no timer can be made); then the process ends by that signal all the
// same, as whoever sent it expects.
void InstallStopDeadline();

// From now on a stop signal ends the process in its handler, in the middle
// of a frame if need be, as a client that never handles the signal ends:
// for a window system's client with nothing of its own left to finish,
// whose server or compositor frees all it holds. Without it the saver would
// end only once the frame in hand is drawn, a whole frame time at 4K.
void EndAtOnceOnStopSignal();

// A file the deadline removes before it ends the process: the one being
// written, which the orderly teardown would have removed (a copy is kept;
// nullptr: none). A host that writes files names each while it writes it.
void RemoveOnStopDeadline(const char* path);

// The orderly teardown is done: no deadline ends the process any more.
void CancelStopDeadline();

// The read end of the wake-up pipe, for poll().
int StopSignalFd();

// Empties the wake-up pipe once poll() reports it readable; the signal
// itself stays noted for StopSignalReceived.
void DrainStopSignalFd();

// Every wait of ours on a peer (a server, a compositor, the bus, a child):
// one ppoll on `fds` and the wake-up pipe until `deadlineUs` (kNoDeadline:
// no limit; kPollOnly or a time passed: only looks), to the microsecond.
// Drains the pipe; StopSignalReceived then says whether a stop came. Sets
// the revents of `fds` (all 0 when a signal cut the wait short) and returns
// how many are ready, or -1 when the wait itself failed.
int WaitWithStopSignals(pollfd* fds, nfds_t count, std::int64_t deadlineUs);

// The stop signal received so far, or 0.
int StopSignalReceived();

// With a stop signal received: restores its default action and raises it,
// which does not return. Otherwise returns `status`.
int EndByStopSignal(int status);
