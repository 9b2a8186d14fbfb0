#include "host/linux/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <vector>

#include "host/linux/frame_schedule.h"

namespace {

volatile std::sig_atomic_t stopSignal = 0;
int signalPipe[2] = {-1, -1};

// The deadline after a stop signal: a timer, or alarm() where none could
// be made. Only the saver hosts set one. The functions below run in signal
// handlers, so they make async-signal-safe calls only.
bool deadlineWanted = false;
volatile std::sig_atomic_t endAtOnce = 0;
bool haveDeadlineTimer = false;
timer_t deadlineTimer = {};
constexpr long kStopDeadlineMs = 500;
// Written only while `halfWritten` is 0, so the handler never reads it
// half-copied.
char halfWrittenPath[PATH_MAX] = "";
volatile std::sig_atomic_t halfWritten = 0;

// The host may be stuck in a call to a hung display server, which only
// ending the process gets it out of.
void OnStopDeadline(int) {
  const int signal = stopSignal;
  if (signal == 0) return;
  if (halfWritten != 0) unlink(halfWrittenPath);
  std::signal(signal, SIG_DFL);
  // To the process, not this thread: any thread that does not block it dies
  // of it, and so does the process.
  kill(getpid(), signal);
}

void StartStopDeadline() {
  if (!deadlineWanted) return;
  itimerspec once = {};
  once.it_value.tv_nsec = kStopDeadlineMs * 1000000;
  if (!haveDeadlineTimer || timer_settime(deadlineTimer, 0, &once, nullptr) != 0) alarm(1);
}

void OnStopSignal(int signal) {
  if (endAtOnce != 0) {
    std::signal(signal, SIG_DFL);
    kill(getpid(), signal);
    return;  // the signal, pending on this thread, ends the process now
  }
  if (stopSignal == 0) {
    stopSignal = signal;
    StartStopDeadline();
  }
  const char byte = 1;
  // Nothing to do if the pipe is full: the host is already waking.
  [[maybe_unused]] const auto written = write(signalPipe[1], &byte, 1);
}

}  // namespace

bool InstallStopSignals() {
  if (signalPipe[0] < 0 && pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
  return true;
}

void InstallStopDeadline() {
  struct sigaction action = {};
  action.sa_handler = OnStopDeadline;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  sigevent expiry = {};
  expiry.sigev_notify = SIGEV_SIGNAL;
  expiry.sigev_signo = SIGALRM;
  haveDeadlineTimer = timer_create(CLOCK_MONOTONIC, &expiry, &deadlineTimer) == 0;
  deadlineWanted = true;
}

void EndAtOnceOnStopSignal() { endAtOnce = 1; }

void RemoveOnStopDeadline(const char* path) {
  halfWritten = 0;
  if (path == nullptr || std::strlen(path) >= sizeof halfWrittenPath) return;
  std::memcpy(halfWrittenPath, path, std::strlen(path) + 1);
  halfWritten = 1;
}

int StopSignalFd() { return signalPipe[0]; }

void DrainStopSignalFd() {
  char drained[16];
  while (read(signalPipe[0], drained, sizeof drained) > 0) {
  }
}

int WaitWithStopSignals(pollfd* fds, nfds_t count, std::int64_t deadlineUs) {
  std::vector<pollfd> all(fds, fds + count);
  all.push_back({signalPipe[0], POLLIN, 0});
  // To the microsecond: a wake-up rounded to whole milliseconds would land
  // every present up to 1 ms late.
  timespec timeout = {};
  if (deadlineUs != kNoDeadline && deadlineUs != kPollOnly) {
    const std::int64_t left = std::max<std::int64_t>(0, deadlineUs - MonotonicUs());
    timeout.tv_sec = static_cast<time_t>(left / 1000000);
    timeout.tv_nsec = static_cast<long>(left % 1000000) * 1000;
  }
  int ready =
      ppoll(all.data(), all.size(), deadlineUs == kNoDeadline ? nullptr : &timeout, nullptr);
  if (ready < 0) {
    if (errno != EINTR) return -1;
    ready = 0;
    for (pollfd& each : all) each.revents = 0;
  }
  if ((all.back().revents & POLLIN) != 0) {
    DrainStopSignalFd();
    --ready;
  }
  for (nfds_t i = 0; i < count; ++i) fds[i].revents = all[i].revents;
  return ready;
}

int StopSignalReceived() { return stopSignal; }

void CancelStopDeadline() {
  if (!deadlineWanted) return;
  const itimerspec never = {};
  if (haveDeadlineTimer) timer_settime(deadlineTimer, 0, &never, nullptr);
  alarm(0);
}

int EndByStopSignal(int status) {
  const int signal = stopSignal;
  if (signal == 0) return status;
  CancelStopDeadline();
  std::signal(signal, SIG_DFL);
  sigset_t only = {};
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(signal);
  return 128 + signal;  // only if the signal could not end us
}
