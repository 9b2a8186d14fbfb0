#include "host/linux/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <initializer_list>

namespace {

volatile std::sig_atomic_t stopSignal = 0;
int signalPipe[2] = {-1, -1};

void OnStopSignal(int signal) {
  if (stopSignal == 0) stopSignal = signal;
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

int StopSignalFd() { return signalPipe[0]; }

void DrainStopSignalFd() {
  char drained[16];
  while (read(signalPipe[0], drained, sizeof drained) > 0) {
  }
}

int StopSignalReceived() { return stopSignal; }

int EndByStopSignal(int status) {
  const int signal = stopSignal;
  if (signal == 0) return status;
  std::signal(signal, SIG_DFL);
  sigset_t only = {};
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(signal);
  return 128 + signal;  // only if the signal could not end us
}
