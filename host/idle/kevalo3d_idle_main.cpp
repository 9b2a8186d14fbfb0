// kevalo3d-idle: shows the full-screen saver once the user has been away for
// the timeout, and ends it when the user is back. The compositor decides
// both (idle_watch.h), so the user's return ends the saver whichever surface
// has the focus: a key pressed while the saver starts, a pointer that jumps
// between outputs, the unlock after the desktop's own lock screen.
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/idle/idle_options.h"
#include "host/idle/idle_watch.h"
#include "host/linux/frame_schedule.h"
#include "host/linux/host_messages.h"
#include "host/linux/stop_signals.h"
#include "host/wayland/wayland_display.h"
#include "host/wayland/wayland_session.h"

namespace {

// The saver while it shows: at most one.
struct SaverChild {
  pid_t pid = 0;
  int pidfd = -1;  // readable once it has ended
};

// A saver that failed is tried again once the user has stayed away another
// timeout, and not before: one that fails at once would otherwise be
// started and said again and again while the desktop stays in view.
struct SaverRetry {
  int timer = -1;  // a timerfd, armed from a failure until the user is back
  std::uint32_t timeoutS = 0;
};

// kevalo3d beside this program: both in the build's top folder, both on PATH
// when installed.
std::string SaverProgram() {
  std::vector<char> path(4096);
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return "kevalo3d";
  const std::string self(path.data(), static_cast<std::size_t>(length));
  return self.substr(0, self.rfind('/') + 1) + "kevalo3d";
}

bool StartSaver(SaverChild& saver, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& each : args) argv.push_back(const_cast<char*>(each.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  // The stop signals wait across the fork: one sent to the new process
  // before it runs the saver must end it, not go to our handler.
  sigset_t stops;
  sigset_t before;
  sigemptyset(&stops);
  for (const int each : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, each);
  sigprocmask(SIG_BLOCK, &stops, &before);
  const pid_t pid = fork();
  if (pid == 0) {
    for (const int each : {SIGTERM, SIGINT, SIGHUP}) std::signal(each, SIG_DFL);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    // The saver goes with its watcher, however the watcher ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(0);
    execv(argv[0], argv.data());
    std::fprintf(stderr, "kevalo3d-idle: cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return false;
  saver.pid = pid;
  // By the system call: Debian 12's <sys/pidfd.h> declares it without C
  // linkage.
  saver.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (saver.pidfd < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    saver.pid = 0;
    return false;
  }
  return true;
}

int ReapSaver(SaverChild& saver) {
  int status = 0;
  waitpid(saver.pid, &status, 0);
  close(saver.pidfd);
  saver = SaverChild();
  return status;
}

void ArmRetry(SaverRetry& retry, std::uint32_t seconds) {
  itimerspec when = {};
  when.it_value.tv_sec = static_cast<time_t>(seconds);
  timerfd_settime(retry.timer, 0, &when, nullptr);
}

// A saver that ended of itself: with status 0 it was dismissed by its own
// input rules or found another saver covering the session (and said so),
// and the next idle brings it back. Any other end is said once, in the
// journal's words for why the desktop stayed in view, and tried again
// after another timeout.
void SaverEnded(SaverRetry& retry, int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  const std::string retried =
      "; trying again once the user has been away another " + std::to_string(retry.timeoutS) + " s";
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    Fail("the saver was ended by signal " + std::to_string(signal) + " (" + strsignal(signal) +
         ")" + retried);
  } else {
    Fail("the saver exited with status " + std::to_string(WEXITSTATUS(status)) + retried);
  }
  ArmRetry(retry, retry.timeoutS);
}

// Asked to end, and killed if it has not within two seconds: the saver
// ends its own drawing processes on the way.
void EndSaver(SaverChild& saver) {
  if (saver.pid == 0) return;
  kill(saver.pid, SIGTERM);
  pollfd ended = {saver.pidfd, POLLIN, 0};
  const std::int64_t deadlineUs = MonotonicUs() + 2000000;
  while (MonotonicUs() < deadlineUs) {
    const int ready = poll(&ended, 1, static_cast<int>((deadlineUs - MonotonicUs() + 999) / 1000));
    if (ready > 0 || (ready < 0 && errno != EINTR)) break;
  }
  if ((ended.revents & POLLIN) == 0) kill(saver.pid, SIGKILL);
  ReapSaver(saver);
}

// Waits for the compositor, the bus, the saver's end, the time to try a
// failed saver again or a stop signal, and acts on what came. Returns -1 to
// go on, else the exit status.
int WaitAndAct(IdleWatch& watch, SaverChild& saver, SaverRetry& retry,
               const std::vector<std::string>& saverArgs) {
  pollfd also[] = {{saver.pidfd, POLLIN, 0}, {retry.timer, POLLIN, 0}};
  std::string error;
  if (!WaitForIdleNews(watch, also, 2, kNoDeadline, error)) return Fail(error);
  if (StopSignalReceived() != 0) return 0;
  // Ended of itself (its own input rules, a failure it told of): a failure
  // is said, and tried again once the user has been away another timeout.
  if (saver.pid != 0 && (also[0].revents & POLLIN) != 0) SaverEnded(retry, ReapSaver(saver));
  bool retryDue = false;
  if ((also[1].revents & POLLIN) != 0) {
    std::uint64_t expired = 0;
    retryDue = read(retry.timer, &expired, sizeof expired) == sizeof expired;
  }
  if (watch.cameBack) {
    watch.cameBack = false;
    EndSaver(saver);
    ArmRetry(retry, 0);
    retryDue = false;
  }
  if (watch.wentIdle || retryDue) {
    watch.wentIdle = false;
    ArmRetry(retry, 0);
    // Uninstalled under a running watcher: it ends, leaving the session
    // as it was before the package.
    if (access(saverArgs[0].c_str(), X_OK) != 0) {
      Fail("the saver " + saverArgs[0] + " is gone; no longer watching");
      return 0;
    }
    if (saver.pid == 0 && !StartSaver(saver, saverArgs)) {
      return Fail(std::string("could not start the saver: ") + std::strerror(errno));
    }
    if (!WatchForReturn(watch, error)) return StopSignalReceived() != 0 ? 0 : Fail(error);
    if (watch.cameBack) {
      watch.cameBack = false;
      EndSaver(saver);
    }
  }
  return -1;
}

int Watch(const IdleOptions& options) {
  const std::string program = SaverProgram();
  if (access(program.c_str(), X_OK) != 0) {
    return Fail("the saver " + program + " is missing: it is installed beside kevalo3d-idle");
  }
  // The default socket too, as libwayland would try it.
  const WaylandConnection connection = ConnectWaylandCompositor(true);
  wl_display* display = connection.display;
  if (display == nullptr) {
    if (StopSignalReceived() != 0) return EndByStopSignal(1);
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (connection.silent) return Fail(connection.notReached);
    return Fail(name == nullptr || *name == '\0'
                    ? std::string("no Wayland session (WAYLAND_DISPLAY is not set)")
                    : "cannot reach " + connection.notReached);
  }
  const SessionLock lock = TakeSessionLock(wl_display_get_fd(display), "idle");
  if (lock.state == LockState::Held) {
    std::fputs("kevalo3d-idle: already watching this Wayland session; it stays\n", stderr);
    wl_display_disconnect(display);
    return 0;
  }
  if (lock.state == LockState::NoLock) {
    Fail("no lock keeps a second watcher off this Wayland session (" + lock.why +
         "); watching all the same");
  }
  IdleWatch watch;
  const std::string missing = StartIdleWatch(watch, connection, options.timeoutS * 1000);
  int status = -1;
  if (StopSignalReceived() != 0) {
    status = 0;  // ended by the signal below
  } else if (!missing.empty()) {
    status = Fail(missing);
  }
  SaverChild saver;
  SaverRetry retry;
  retry.timeoutS = options.timeoutS;
  retry.timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (status < 0 && retry.timer < 0) {
    status = Fail(std::string("could not make a timer: ") + std::strerror(errno));
  }
  const std::vector<std::string> saverArgs = SaverArguments(program, options);
  while (status < 0) status = WaitAndAct(watch, saver, retry, saverArgs);
  EndSaver(saver);
  if (retry.timer >= 0) close(retry.timer);
  StopIdleWatch(watch);
  wl_display_disconnect(display);
  return EndByStopSignal(status);
}

}  // namespace

int main(int argc, char** argv) {
  SetMessagePrefix("kevalo3d-idle");
  ReserveStandardStreams();
  const IdleParse parsed = ParseIdleOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "kevalo3d-idle: %s (see kevalo3d-idle --help)\n", parsed.error.c_str());
    return 2;
  }
  if (parsed.options.help || parsed.options.version) {
    std::fputs((parsed.options.help ? IdleUsageText() : IdleVersionText()).c_str(), stdout);
    // A summary nobody got is no success.
    return FlushStandardOutput() ? 0 : 1;
  }
  if (!InstallStopSignals()) return Fail("could not set up signal handling");
  return Watch(parsed.options);
}
