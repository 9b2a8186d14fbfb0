#include "host/wayland/wayland_outputs.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "host/linux/frame_schedule.h"
#include "host/linux/host_messages.h"
#include "host/linux/process_limits.h"
#include "host/linux/stop_signals.h"
#include "host/wayland/wayland_display.h"
#include "host/wayland/wayland_host.h"
#include "host/wayland/wayland_registry.h"
#include "host/wayland/wayland_session.h"

extern char** environ;

namespace {

// Drawing processes at once: more outputs than any desk has, and few enough
// that a compositor announcing hundreds cannot make us start hundreds of GL
// processes, each with its frames.
constexpr std::size_t kMostDrawers = 16;

struct Drawer {
  pid_t pid = 0;
  int pidfd = -1;  // readable once the process has ended
  std::uint32_t output = 0;
  bool dismissed = false;  // we asked it to end: its end is no news
};

// The session saver: the process a client starts for --fullscreen, which
// draws nothing and keeps one drawing process per output.
struct SessionSaver {
  wl_display* display = nullptr;
  std::string name;         // the compositor's, as the connection names it
  WaylandRegistry globals;  // the outputs among them
  bool hasCompositor = false;
  bool hasShell = false;
  std::vector<Drawer> drawers;
  int relay[2] = {-1, -1};  // the drawing processes' standard error
  std::string relayed;      // a line not yet ended
  std::set<std::string> said;
  bool uncoveredSaid = false;  // outputs past kMostDrawers are told of once
};

// Every drawing process meets the same trouble (a lost compositor, no EGL):
// the user hears of each once.
void SayOnce(SessionSaver& session, const std::string& line) {
  if (!session.said.insert(line).second) return;
  std::fputs((line + "\n").c_str(), stderr);
}

int FailOnce(SessionSaver& session, const std::string& message) {
  SayOnce(session, "kevalo3d: " + message);
  return 1;
}

void RelayErrors(SessionSaver& session) {
  char text[512];
  ssize_t got = 0;
  while ((got = read(session.relay[0], text, sizeof text)) > 0) {
    session.relayed.append(text, static_cast<std::size_t>(got));
  }
  for (auto end = session.relayed.find('\n'); end != std::string::npos;
       end = session.relayed.find('\n')) {
    SayOnce(session, session.relayed.substr(0, end));
    session.relayed.erase(0, end + 1);
  }
}

void OnGlobal(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
  auto& session = *static_cast<SessionSaver*>(data);
  if (std::strcmp(interface, "wl_compositor") == 0) session.hasCompositor = true;
  if (std::strcmp(interface, "xdg_wm_base") == 0) session.hasShell = true;
}

// An output gone takes its drawing process with it.
void OnGlobalRemove(void* data, uint32_t name) {
  auto& session = *static_cast<SessionSaver*>(data);
  for (Drawer& each : session.drawers) {
    if (each.output == name && !each.dismissed) {
      each.dismissed = true;
      kill(each.pid, SIGTERM);
    }
  }
}

// Our environment, with a frame log of its own for each drawing process:
// KEVALO3D_FRAME_LOG.HEADLESS-2 (or .NAME, the registry's, unnamed).
std::vector<std::string> DrawerEnvironment(const WaylandOutput& output) {
  std::vector<std::string> env;
  const std::string logKey = "KEVALO3D_FRAME_LOG=";
  for (char** each = environ; *each != nullptr; ++each) {
    std::string entry = *each;
    if (entry.compare(0, logKey.size(), logKey) == 0 && entry.size() > logKey.size()) {
      entry += "." + (output.connector.empty() ? std::to_string(output.name) : output.connector);
    }
    env.push_back(entry);
  }
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& each : texts) pointers.push_back(&each[0]);
  pointers.push_back(nullptr);
  return pointers;
}

// The same program, on this output alone. Without --seed each draws its
// own scene, its seed mixed with its own process id.
int StartDrawer(SessionSaver& session, const CommandLine& line, const WaylandOutput& output) {
  // The program itself, so that the drawing processes show under the
  // saver's own name in the process list.
  const std::string program = ProgramPath();
  std::vector<std::string> args = {program.empty() ? "kevalo3d" : program,
                                   "--wayland",
                                   "--fullscreen",
                                   "--delay",
                                   std::to_string(line.delayUs),
                                   "--wayland-output",
                                   std::to_string(output.name),
                                   "--saver-parent",
                                   std::to_string(getpid())};
  if (line.seed) args.insert(args.end(), {"--seed", std::to_string(*line.seed)});
  if (line.showFps) args.push_back("--fps");
  std::vector<std::string> env = DrawerEnvironment(output);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, session.relay[1], STDERR_FILENO);
  Drawer drawer;
  drawer.output = output.name;
  const int spawned = posix_spawn(&drawer.pid, "/proc/self/exe", &actions, nullptr,
                                  Pointers(args).data(), Pointers(env).data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return FailOnce(session,
                    std::string("could not start a drawing process: ") + std::strerror(spawned));
  }
  // A process that has ended but is not yet reaped still has a pidfd.
  // By the system call: Debian 12's <sys/pidfd.h> declares it without C
  // linkage, so C++ cannot link against the C library's wrapper.
  drawer.pidfd = static_cast<int>(syscall(SYS_pidfd_open, drawer.pid, 0));
  if (drawer.pidfd < 0) {
    kill(drawer.pid, SIGKILL);
    waitpid(drawer.pid, nullptr, 0);
    return FailOnce(session,
                    std::string("could not watch a drawing process: ") + std::strerror(errno));
  }
  session.drawers.push_back(drawer);
  return 0;
}

// Covers each output described and not yet covered, up to kMostDrawers at
// once: one left over takes the place of a covered one that goes.
int StartMissingDrawers(SessionSaver& session, const CommandLine& line) {
  for (WaylandOutput& each : session.globals.outputs) {
    if (!each.done || each.covered) continue;
    if (session.drawers.size() >= kMostDrawers) {
      if (!session.uncoveredSaid) {
        const std::size_t announced =
            session.globals.outputs.size() + session.globals.outputsNotKept;
        Fail("the Wayland compositor '" + session.name + "' announced " +
             std::to_string(announced) + " outputs; drawing on " + std::to_string(kMostDrawers) +
             " (the most a saver starts), the others stay uncovered");
        session.uncoveredSaid = true;
      }
      return 0;
    }
    each.covered = true;
    if (StartDrawer(session, line, each) != 0) return 1;
  }
  return 0;
}

// What a drawing process's end means for the saver: 0 or a signal that
// stops savers (it was dismissed), else a failure it has told of, or one we
// tell of.
int DrawerStatus(SessionSaver& session, int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? 0 : 1;
  const int signal = WTERMSIG(status);
  if (signal == SIGTERM || signal == SIGINT || signal == SIGHUP) return 0;
  return FailOnce(session, std::string("a drawing process ended by signal ") +
                               std::to_string(signal) + " (" + strsignal(signal) + ")");
}

// Reaps the drawer at `index` once its pidfd says it has ended. True when
// that ends the saver, with the saver's status in `status`.
bool ReapDrawer(SessionSaver& session, std::size_t index, int& status) {
  const Drawer drawer = session.drawers[index];
  int waited = 0;
  if (waitpid(drawer.pid, &waited, WNOHANG) != drawer.pid) return false;
  close(drawer.pidfd);
  session.drawers.erase(session.drawers.begin() + static_cast<std::ptrdiff_t>(index));
  if (drawer.dismissed) return false;
  // Its output may have gone just before it ended: the compositor tells us
  // in order, and then it is no news either.
  const WaylandWait wait = RoundtripCompositor(session.display, AnswerDeadline());
  if (wait != WaylandWait::Ready) {
    if (wait != WaylandWait::Stopped) status = FailOnce(session, WaitFailure(wait, session.name));
    return true;
  }
  if (FindOutputNamed(session.globals, drawer.output) == nullptr) return false;
  status = DrawerStatus(session, waited);
  return true;
}

// Waits for compositor events, a stop signal, a drawer's words or its end,
// and handles what came. True when the saver is to end, with its status.
bool WaitAndHandle(SessionSaver& session, int& status) {
  std::vector<pollfd> fds = {{session.relay[0], POLLIN, 0}};
  for (const Drawer& each : session.drawers) fds.push_back({each.pidfd, POLLIN, 0});
  const WaylandWait wait = WaitForCompositor(session.display, kNoDeadline, fds.data(), fds.size());
  if (wait == WaylandWait::Lost) {
    status = FailOnce(session, WaitFailure(wait, session.name));
    return true;
  }
  if ((fds[0].revents & POLLIN) != 0) RelayErrors(session);
  if (wait == WaylandWait::Stopped) return true;
  // From the back, so that a reaped drawer leaves the indices before it.
  for (std::size_t i = fds.size(); i-- > 1;) {
    if ((fds[i].revents & POLLIN) != 0 && ReapDrawer(session, i - 1, status)) return true;
  }
  return false;
}

// Ends every drawing process: asked first, then killed if one has not ended
// within two seconds. Nothing is left running after the saver.
void EndDrawers(SessionSaver& session) {
  for (Drawer& each : session.drawers) {
    each.dismissed = true;
    kill(each.pid, SIGTERM);
  }
  const std::int64_t deadlineUs = MonotonicUs() + 2000000;
  while (!session.drawers.empty()) {
    std::vector<pollfd> fds = {{session.relay[0], POLLIN, 0}};
    for (const Drawer& each : session.drawers) fds.push_back({each.pidfd, POLLIN, 0});
    const std::int64_t left = deadlineUs - MonotonicUs();
    const int ready =
        left > 0 ? poll(fds.data(), fds.size(), static_cast<int>((left + 999) / 1000)) : 0;
    if (ready < 0 && errno != EINTR) break;
    if ((fds[0].revents & POLLIN) != 0) RelayErrors(session);
    int ignored = 0;
    for (std::size_t i = fds.size(); i-- > 1;) {
      if ((fds[i].revents & POLLIN) != 0) ReapDrawer(session, i - 1, ignored);
    }
    if (ready == 0) break;
  }
  for (const Drawer& each : session.drawers) {
    kill(each.pid, SIGKILL);
    waitpid(each.pid, nullptr, 0);
    close(each.pidfd);
  }
  session.drawers.clear();
  RelayErrors(session);
  if (!session.relayed.empty()) SayOnce(session, session.relayed);
}

int RunSessionSaver(const CommandLine& line, const WaylandConnection& connection) {
  wl_display* display = connection.display;
  const SessionLock lock = TakeSessionLock(wl_display_get_fd(display), "saver");
  if (lock.state == LockState::Held) {
    Fail("a saver already covers the Wayland session '" + connection.name + "'; it stays");
    wl_display_disconnect(display);
    return 0;
  }
  if (lock.state == LockState::NoLock) {
    Fail("no lock keeps a second saver off this Wayland session (" + lock.why +
         "); running all the same");
  }
  if (!InstallStopSignals()) return Fail("could not set up signal handling" + LimitCause());
  SessionSaver session;
  session.display = display;
  session.name = connection.name;
  if (pipe2(session.relay, O_CLOEXEC) != 0 || fcntl(session.relay[0], F_SETFL, O_NONBLOCK) != 0) {
    return Fail("could not make a pipe for the drawing processes" + LimitCause());
  }
  session.globals.owner = &session;
  session.globals.global = OnGlobal;
  session.globals.globalRemoved = OnGlobalRemove;
  ListenToRegistry(session.globals, display);
  // The globals, then what the outputs announce.
  int status = 0;
  WaylandWait wait = RoundtripCompositor(display, AnswerDeadline());
  if (wait == WaylandWait::Ready) wait = RoundtripCompositor(display, AnswerDeadline());
  if (wait == WaylandWait::Stopped) {
    status = 1;  // ended by the signal below
  } else if (wait != WaylandWait::Ready) {
    status = Fail(WaitFailure(wait, connection.name));
  } else if (!session.hasCompositor || !session.hasShell) {
    status = Fail("the Wayland compositor offers no xdg-shell toplevels");
  }
  while (status == 0) {
    status = StartMissingDrawers(session, line);
    if (status != 0 || WaitAndHandle(session, status)) break;
  }
  EndDrawers(session);
  StopListeningToRegistry(session.globals);
  wl_display_disconnect(display);
  close(session.relay[0]);
  close(session.relay[1]);
  return EndByStopSignal(status);
}

// A drawing process goes with its saver: killed when the saver dies, and
// gone at once if the saver is already dead. The saver ends its drawing
// processes itself before it ends (EndDrawers asks them first), so only a
// saver killed outright leaves this to the kernel; SIGKILL then ends even a
// stopped drawer, which would never act on SIGTERM and would keep its
// full-screen surface up for good. The compositor frees what it held.
bool FollowSaver(pid_t session) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
  return getppid() == session;
}

}  // namespace

int RunWayland(const CommandLine& line, const WaylandConnection& connection) {
  wl_display* display = connection.display;
  if (line.waylandOutput != 0) {
    if (!FollowSaver(static_cast<pid_t>(line.saverParent))) {
      wl_display_disconnect(display);
      return 0;
    }
    return RunWaylandWindow(line, connection);
  }
  if (line.fullscreen) return RunSessionSaver(line, connection);
  return RunWaylandWindow(line, connection);
}
