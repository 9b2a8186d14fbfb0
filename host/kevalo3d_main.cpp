// kevalo3d: the Linux saver program. Chooses a host from the command line.
#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "host/headless/headless_host.h"
#include "host/linux/command_line.h"
#include "host/linux/host_messages.h"
#if KEVALO_WITH_WAYLAND
#include "host/wayland/wayland_host.h"
#include "host/wayland/wayland_outputs.h"
#endif
#if KEVALO_WITH_X11
#include "host/x11/x11_host.h"
#endif

namespace {

// A build without a window system still takes the whole command line, and
// says so in one line when asked for what it lacks.
#if !KEVALO_WITH_X11
int RunX11Saver(const CommandLine&, const std::string& = "") {
  return Fail("this kevalo3d is built without X11 (--root, --window-id and --x11 need it)");
}
#endif

// A window of our own goes to the Wayland compositor when one is there (or
// asked for), else to the X display; when neither is, the one line names
// both.
int RunOwnWindow(const CommandLine& line) {
  if (line.backend == Backend::X11) return RunX11Saver(line);
#if KEVALO_WITH_WAYLAND
  const bool required = line.backend == Backend::Wayland || !KEVALO_WITH_X11;
  const WaylandConnection connection = ConnectWaylandCompositor(required);
  if (connection.display != nullptr) return RunWayland(line, connection);
  // A compositor that is there but never took the connection is no reason
  // to try X11 instead.
  if (connection.silent) return Fail(connection.notReached);
  if (required) {
    // A build without X11 has no other way to offer.
    return Fail("cannot reach " + connection.notReached +
                "; name a running compositor in WAYLAND_DISPLAY (and its folder in "
                "XDG_RUNTIME_DIR)" +
                (KEVALO_WITH_X11 ? ", or use --x11" : ""));
  }
  return RunX11Saver(line, connection.notReached);
#else
  if (line.backend == Backend::Wayland) {
    return Fail("this kevalo3d is built without Wayland (--wayland needs it; use --x11)");
  }
  return RunX11Saver(line);
#endif
}

int Run(const CommandLine& line) {
  switch (line.mode) {
    case RunMode::Render:
      return RunHeadlessRender(line);
    case RunMode::PrintState:
      return RunPrintState(line);
    case RunMode::Window:
      return RunOwnWindow(line);
    case RunMode::Root:
    case RunMode::WindowId:
      return RunX11Saver(line);
    case RunMode::Version:
      std::fputs(VersionText().c_str(), stdout);
      return FlushStandardOutput() ? 0 : 1;
    case RunMode::Help:
      break;
  }
  std::fputs(UsageText().c_str(), stdout);
  return FlushStandardOutput() ? 0 : 1;
}

// --saver-parent is the full-screen Wayland saver's word to its own drawing
// processes; given by hand it must still name the process that started us.
std::string CheckSaverParent(const CommandLine& line) {
  if (line.saverParent == 0 || static_cast<pid_t>(line.saverParent) == getppid()) return "";
  return "--saver-parent " + std::to_string(line.saverParent) +
         " is not this process's parent (it is for the full-screen Wayland saver's own drawing "
         "processes)";
}

}  // namespace

int main(int argc, char** argv) {
  ReserveStandardStreams();
  const std::vector<std::string> args(argv + 1, argv + argc);
  ParseResult parsed = ParseCommandLine(args);
  if (parsed.error.empty()) parsed.error = CheckSaverParent(parsed.commandLine);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "kevalo3d: %s (see kevalo3d --help)\n", parsed.error.c_str());
    return 2;
  }
  try {
    return Run(parsed.commandLine);
  } catch (const std::bad_alloc&) {
    // A huge --size, or a saver on a machine out of memory.
    std::fprintf(stderr, "kevalo3d: out of memory\n");
    return 1;
  }
}
